import type { DisplayMessage } from "./messages";

// Opening a long conversation draws every entry's Markdown (parsing, code
// highlighting, TeX) only where the user can see it. The list opens at its
// top, so the entries filling the first view are drawn at once; those filling
// the last one and a half views, where the list is about to be scrolled to,
// right after that first view is painted. The others are at first only the
// room of their estimated height, with no text: creating and styling the
// text of hundreds of entries is most of the cost of opening a long
// conversation. An entry shows its plain text as soon as it comes near the
// visible part of the list, laid out only when it is on screen
// (content-visibility) and until then in that same room, and is drawn once
// the list rests there. Entries that have never come near the view are not
// even boxes of their own: each run of them is one empty block holding their
// summed room (margins included), so a conversation of thousands of entries
// costs the page a handful of elements, and showing some of a run moves
// nothing around it.

/** Lists shorter than this are drawn whole at once. */
export const LAZY_MIN_ENTRIES = 40;

/** A rough drawn height, in pixels, of an entry holding `text` in a column
 * `width` pixels wide: used to choose which entries are drawn first, and as
 * the room a plain entry takes until it is laid out. */
export function estimateHeight(text: string, width: number): number {
  const perLine = Math.max(20, Math.floor(width / 7.5));
  let lines = 0;
  let start = 0;
  while (start <= text.length) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    lines += Math.max(1, Math.ceil((end - start) / perLine));
    start = end + 1;
  }
  return 24 + lines * 22;
}

/** The top margin of a reply's box (`mt-2`), outside its estimated room; a
 * prompt's box has none. */
export const REPLY_MARGIN_PX = 8;

/** The room an entry not drawn yet takes in the list: its estimated height,
 * the margin of its box, nothing for a "system" entry (never drawn). */
export function entryRoom(m: Pick<DisplayMessage, "role">, estimate: number): number {
  if (m.role === "system") return 0;
  return m.role === "user" ? estimate : estimate + REPLY_MARGIN_PX;
}

/** The key an entry is drawn under. */
export function entryKey(m: DisplayMessage, index: number): string {
  return m.id || String(index);
}

export interface LazyPlan {
  /** Entries not drawn at first (all but those filling the first view),
   * with their estimated heights. */
  deferred: Map<string, number>;
  /** Deferred entries to draw once the first view is painted: those filling the last one and a half views. */
  soon: string[];
}

/** Which entries of `list` a column of the given size draws first. Nothing
 * is deferred in short lists. */
export function planDrawing(list: readonly DisplayMessage[], view: { width: number; height: number }): LazyPlan {
  const plan: LazyPlan = { deferred: new Map(), soon: [] };
  if (list.length < LAZY_MIN_ENTRIES) return plan;
  const heights = list.map((m) => estimateHeight(m.message ?? "", view.width));
  let head = 0;
  for (let acc = 0; head < list.length && acc < view.height; head++) acc += heights[head];
  let tail = list.length;
  for (let acc = 0; tail > head && acc < 1.5 * view.height;) acc += heights[--tail];
  for (let i = head; i < list.length; i++) plan.deferred.set(entryKey(list[i], i), heights[i]);
  for (let i = tail; i < list.length; i++) plan.soon.push(entryKey(list[i], i));
  return plan;
}

/** One piece of the drawn list: an entry (`index`), or a run of entries
 * `[from, to)` that have never come near the view, drawn as one block of
 * their summed room. */
export type ListPiece = { kind: "entry"; index: number; key: string } | { kind: "run"; from: number; to: number; room: number; key: string };

/** The key of the block standing in for a run that starts with the entry
 * keyed `first` (apart from every entry's key). */
export function runKey(first: string): string {
  return "\u0000run:" + first;
}

/**
 * The list as drawn: every entry in order, except that consecutive entries
 * still `deferred` and not `shown` (never near the view) make one run. The
 * last entry is always drawn on its own, since the list measures it.
 */
export function listPieces(list: readonly DisplayMessage[], deferred: ReadonlyMap<string, number>, shown: ReadonlySet<string>): ListPiece[] {
  const pieces: ListPiece[] = [];
  let run: Extract<ListPiece, { kind: "run" }> | null = null;
  const last = list.length - 1;
  for (let i = 0; i < list.length; i++) {
    const key = entryKey(list[i], i);
    const estimate = i < last && deferred.size > 0 ? deferred.get(key) : undefined;
    if (estimate !== undefined && !shown.has(key)) {
      if (run === null) {
        run = { kind: "run", from: i, to: i, room: 0, key: runKey(key) };
        pieces.push(run);
      }
      run.to = i + 1;
      run.room += entryRoom(list[i], estimate);
      continue;
    }
    run = null;
    pieces.push({ kind: "entry", index: i, key });
  }
  return pieces;
}

/**
 * The entries of the run `[from, to)` of `list` that meet the band
 * `[low, high)`, when the run's block begins at `top` (all in the same
 * coordinates, e.g. of the viewport): their keys, in order.
 */
export function entriesInBand(
  list: readonly DisplayMessage[],
  deferred: ReadonlyMap<string, number>,
  from: number,
  to: number,
  top: number,
  low: number,
  high: number,
): string[] {
  const keys: string[] = [];
  let y = top;
  for (let i = from; i < to && y < high; i++) {
    const key = entryKey(list[i], i);
    const room = entryRoom(list[i], deferred.get(key) ?? 0);
    if (y + room > low) keys.push(key);
    y += room;
  }
  return keys;
}
