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
// the list rests there.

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
