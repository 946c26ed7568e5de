import type { Event } from "micromark-util-types";
import { EditMap } from "micromark-util-edit-map";

// micromark's document tokenizer moves the closing events of list items and
// quotes with an EditMap each time a container ends, and `consume` rebuilds
// the whole event list of the document for it: a reply of deeply nested lists
// took time in the square of its length (100 KB: ~17 s to parse). The edits
// sit near the end of the list, so rebuilding from the first edit on gives
// the same list in time that does not grow with what lies before it.

/** micromark's own `consume`, kept for comparison. */
export const wholeConsume = EditMap.prototype.consume;

/** Applies the edits (sorted by index, none overlapping) to `events`, moving
 * only the events from the first edit on. */
export function tailConsume(this: EditMap, events: Event[]): undefined {
  if (this.map.length === 0) return;
  this.map.sort((a, b) => a[0] - b[0]);
  const start = this.map[0][0];
  const tail = events.slice(start);
  events.length = start;
  let from = start;
  for (const [at, remove, add] of this.map) {
    for (let i = from; i < at; i++) events.push(tail[i - start]);
    for (const event of add) events.push(event);
    from = at + remove;
  }
  for (let i = from; i < start + tail.length; i++) events.push(tail[i - start]);
  this.map.length = 0;
  this.index.clear();
}

EditMap.prototype.consume = tailConsume;
