import { describe, expect, it } from "vitest";
import type { Event } from "micromark-util-types";
import { EditMap } from "micromark-util-edit-map";
import { tailConsume, wholeConsume } from "./editMap";
import { seededRandom } from "@/test/seededRandom";

// Edits applied from the first edited index on must give the list micromark's
// own rebuild of the whole list gives.

// Stand-ins for events: only their identity matters to an edit map.
const item = (name: string) => name as unknown as Event;

type Edit = { at: number; remove: number; add: string[]; before: boolean };

function apply(consume: typeof tailConsume, length: number, edits: Edit[]): unknown[] {
  const events = Array.from({ length }, (_, i) => item(`e${i}`));
  const map = new EditMap();
  for (const e of edits) (e.before ? map.addBefore : map.add).call(map, e.at, e.remove, e.add.map(item));
  consume.call(map, events);
  expect(map.map).toHaveLength(0);
  return events;
}

describe("edit map applied from its first edit", () => {
  it.each<[string, number, Edit[]]>([
    ["no edit", 4, []],
    ["insert at the start", 3, [{ at: 0, remove: 0, add: ["x"], before: false }]],
    ["insert at the end", 3, [{ at: 3, remove: 0, add: ["x", "y"], before: false }]],
    // What the document tokenizer does when a container closes.
    [
      "move exits earlier",
      8,
      [
        { at: 3, remove: 0, add: ["x", "y"], before: false },
        { at: 6, remove: 2, add: [], before: false },
      ],
    ],
    [
      "edits given out of order, two at one index",
      8,
      [
        { at: 5, remove: 1, add: ["z"], before: false },
        { at: 1, remove: 0, add: ["x"], before: false },
        { at: 1, remove: 1, add: ["w"], before: true },
      ],
    ],
  ])("%s", (_name, length, edits) => {
    expect(apply(tailConsume, length, edits)).toEqual(apply(wholeConsume, length, edits));
  });

  it("gives the same list over generated edits", () => {
    const next = seededRandom(7);
    for (let n = 0; n < 500; n++) {
      const length = Math.floor(next() * 30);
      const edits: Edit[] = [];
      let at = Math.floor(next() * 4);
      while (at <= length && edits.length < 5) {
        const remove = Math.min(length - at, Math.floor(next() * 3));
        edits.push({ at, remove, add: Array.from({ length: Math.floor(next() * 3) }, (_, i) => `a${n}.${edits.length}.${i}`), before: next() < 0.3 });
        at += remove + 1 + Math.floor(next() * 5);
      }
      if (next() < 0.5) edits.reverse();
      expect(apply(tailConsume, length, edits), JSON.stringify(edits)).toEqual(apply(wholeConsume, length, edits));
    }
  });
});
