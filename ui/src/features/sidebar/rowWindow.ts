import type { SidebarRow } from "./sessionRows";

/** Heights of the sidebar's rows in px: a session row (`h-8`), a group
 * header (12 px text on a 16 px line plus 4 px below) and the gap between
 * rows (`space-y-1`). */
export const SESSION_ROW_PX = 32;
export const HEADER_ROW_PX = 20;
export const ROW_GAP_PX = 4;
/** Rows drawn beyond each edge of the view, so that a scroll of a few rows
 * needs no drawing at all. */
export const OVERSCAN_PX = 400;
/** Before the list has a height (not laid out yet) this many rows are drawn. */
export const UNMEASURED_ROWS = 60;

/** The rows to draw for a view of the list, and the room left for the rows
 * before and after them. `before` is the first drawn row's offset; `after`
 * is what the undrawn rows after `end` take, gaps included. */
export interface RowWindow {
  start: number;
  end: number;
  before: number;
  after: number;
}

/** Offsets of every row's top edge, one more entry for the list's end
 * (the list's height plus one trailing gap). */
export function rowOffsets(rows: readonly SidebarRow[]): Float64Array {
  const offsets = new Float64Array(rows.length + 1);
  for (let i = 0; i < rows.length; i++) offsets[i + 1] = offsets[i] + (rows[i].kind === "header" ? HEADER_ROW_PX : SESSION_ROW_PX) + ROW_GAP_PX;
  return offsets;
}

/** First index whose row ends below `y` (binary search over the offsets). */
function firstEndingBelow(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] - ROW_GAP_PX > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The rows that meet the view `[top, top + height)` widened by `overscan`
 * on each side. A view of no height (a list not laid out yet, or hidden)
 * draws the first `UNMEASURED_ROWS` rows.
 */
export function rowWindow(offsets: Float64Array, top: number, height: number, overscan = OVERSCAN_PX): RowWindow {
  const count = offsets.length - 1;
  let start = 0;
  let end = Math.min(count, UNMEASURED_ROWS);
  if (height > 0) {
    start = firstEndingBelow(offsets, Math.max(0, top - overscan));
    end = Math.max(start, firstEndingBelow(offsets, top + height + overscan) + 1);
    end = Math.min(count, end);
  }
  return {
    start,
    end,
    before: offsets[start],
    after: end < count ? offsets[count] - offsets[end] : 0,
  };
}
