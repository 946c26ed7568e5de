import type { Processor } from "unified";
import type { Construct, Event, Extension, Point, Resolver } from "micromark-util-types";
import { attention } from "micromark-core-commonmark";
import { push, splice } from "micromark-util-chunked";
import { resolveAll } from "micromark-util-resolve-all";
// Installs the edit map that moves only the end of the event list.
import "./editMap";

// Emphasis and strong emphasis (`*`, `_`) resolved in linear time.
//
// micromark's own resolver walks back from every closing run to the start of
// the paragraph when no opening run fits it (CommonMark's "multiple of 3"
// rule refuses many pairs), so a paragraph of `**a**` repeated takes time in
// the square of its length: 10 KB took 2.4 s to parse, 40 KB 6 s. This is the
// same resolver (same pairs, same syntax tree) with CommonMark's "openers
// bottom": once a walk back for a closing run has found no opening run, no
// later closing run of the same kind (marker, can it open, length mod 3)
// walks below that point again, unless a match changes the runs there.

/** A walk back found nothing below this event index for this kind of closing
 * run. Kinds: marker (`*` or `_`), whether the closer can open, length mod 3. */
class Bottoms {
  private readonly at = new Map<number, number>();
  static key(marker: number, canOpen: boolean, length: number): number {
    return marker * 8 + (canOpen ? 4 : 0) + (length % 3);
  }
  get(key: number): number {
    return this.at.get(key) ?? 0;
  }
  set(key: number, index: number): void {
    this.at.set(key, index);
  }
  /** A match rewrote the events from `index` on: every walk may reach it again. */
  lower(index: number): void {
    for (const [key, value] of this.at) if (value > index) this.at.set(key, index);
  }
}

function movePoint(point: Point, offset: number): void {
  point.column += offset;
  point.offset += offset;
  point._bufferIndex += offset;
}

const size = (event: Event) => event[1].end.offset - event[1].start.offset;

const resolveAllAttention: Resolver = (all, context) => {
  // Events not yet looked at, last first; `events` holds those looked at, so
  // that a match rewrites only the end of it instead of moving everything
  // after it (micromark's other quadratic cost on long paragraphs).
  const rest = all.slice().reverse();
  const events: Event[] = [];
  let index = -1;
  let nextEvents: Event[];
  const bottoms = new Bottoms();

  while (rest.length > 0) {
    events.push(rest.pop()!);
    ++index;
    // A run that can close.
    if (events[index][0] === "enter" && events[index][1].type === "attentionSequence" && events[index][1]._close) {
      events.push(rest.pop()!); // its exit
      const marker = context.sliceSerialize(events[index][1]).charCodeAt(0);
      const kind = Bottoms.key(marker, Boolean(events[index][1]._open), size(events[index]));
      const bottom = bottoms.get(kind);
      let open = index;
      let matched = false;

      // Walk back to a run that can open it.
      while (open-- > bottom) {
        if (
          events[open][0] === "exit" &&
          events[open][1].type === "attentionSequence" &&
          events[open][1]._open &&
          context.sliceSerialize(events[open][1]).charCodeAt(0) === marker
        ) {
          // If the opening can close or the closing can open, and the closing
          // size is not a multiple of three but the sum of both is, no match.
          if ((events[open][1]._close || events[index][1]._open) && size(events[index]) % 3 && !((size(events[open]) + size(events[index])) % 3)) {
            continue;
          }

          // Number of markers to use from the runs.
          const use = size(events[open]) > 1 && size(events[index]) > 1 ? 2 : 1;
          const start = { ...events[open][1].end };
          const end = { ...events[index][1].start };
          movePoint(start, -use);
          movePoint(end, use);
          const openingSequence = { type: use > 1 ? "strongSequence" : "emphasisSequence", start, end: { ...events[open][1].end } } as const;
          const closingSequence = { type: use > 1 ? "strongSequence" : "emphasisSequence", start: { ...events[index][1].start }, end } as const;
          const text = {
            type: use > 1 ? "strongText" : "emphasisText",
            start: { ...events[open][1].end },
            end: { ...events[index][1].start },
          } as const;
          const group = { type: use > 1 ? "strong" : "emphasis", start: { ...openingSequence.start }, end: { ...closingSequence.end } } as const;
          events[open][1].end = { ...openingSequence.start };
          events[index][1].start = { ...closingSequence.end };
          nextEvents = [];

          // Markers left in the opening run stay before.
          if (size(events[open])) {
            nextEvents = push(nextEvents, [
              ["enter", events[open][1], context],
              ["exit", events[open][1], context],
            ]);
          }
          nextEvents = push(nextEvents, [
            ["enter", group, context],
            ["enter", openingSequence, context],
            ["exit", openingSequence, context],
            ["enter", text, context],
          ]);
          // Always set: micromark's defaults fill it.
          const inside = context.parser.constructs.insideSpan.null ?? [];
          nextEvents = push(nextEvents, resolveAll(inside, events.slice(open + 1, index), context));
          nextEvents = push(nextEvents, [
            ["exit", text, context],
            ["enter", closingSequence, context],
            ["exit", closingSequence, context],
            ["exit", group, context],
          ]);

          let offset = 0;
          // Markers left in the closing run stay after.
          if (size(events[index])) {
            offset = 2;
            nextEvents = push(nextEvents, [
              ["enter", events[index][1], context],
              ["exit", events[index][1], context],
            ]);
          }
          splice(events, open - 1, index - open + 3, nextEvents);
          // The opening run (what is left of it) and everything after it changed.
          bottoms.lower(Math.max(0, open - 1));
          index = open + nextEvents.length - offset - 2;
          // What is left of the closing run is looked at again.
          while (events.length > index + 1) rest.push(events.pop()!);
          matched = true;
          break;
        }
      }
      if (!matched) {
        // Nothing below this run opens a closing run of its kind.
        bottoms.set(kind, index);
        // Its exit is looked at as any other event.
        rest.push(events.pop()!);
      }
    }
  }

  // Runs left unmatched are plain text.
  index = -1;
  while (++index < events.length) {
    if (events[index][1].type === "attentionSequence") events[index][1].type = "data";
  }
  // The caller may hold the array it passed (micromark's subtokenizer does):
  // the result goes back into it.
  all.length = 0;
  for (const event of events) all.push(event);
  return all;
};

/** The attention construct with the linear resolver, under its own name so
 * that micromark's own can be switched off. */
const linearAttention: Construct = { name: "linearAttention", tokenize: attention.tokenize, resolveAll: resolveAllAttention };

/** micromark extension: emphasis resolved in linear time, same syntax tree. */
export const linearAttentionSyntax: Extension = {
  disable: { null: ["attention"] },
  text: { 42: linearAttention, 95: linearAttention },
  insideSpan: { null: [linearAttention] },
};

/** remark plugin adding `linearAttentionSyntax` to the parser. */
export function remarkLinearAttention(this: Processor): void {
  const data = this.data();
  const list = (data.micromarkExtensions ??= []);
  list.push(linearAttentionSyntax);
}
