import { describe, expect, it } from "vitest";
import { HEADER_ROW_PX, ROW_GAP_PX, SESSION_ROW_PX, UNMEASURED_ROWS, rowOffsets, rowWindow } from "./rowWindow";
import type { SidebarRow } from "./sessionRows";

const session = (n: number): SidebarRow => ({ kind: "session", session: { uuid: `s${n}`, sessionName: `S${n}`, updateTime: 0, instruction: "" } });
const header: SidebarRow = { kind: "header", label: "Today" };
/** A header, then 999 sessions: offsets are easy to work out by hand. */
const ROWS: SidebarRow[] = [header, ...Array.from({ length: 999 }, (_, i) => session(i))];
const offsets = rowOffsets(ROWS);
const at = (i: number) => (i === 0 ? 0 : HEADER_ROW_PX + ROW_GAP_PX + (i - 1) * (SESSION_ROW_PX + ROW_GAP_PX));

describe("rowOffsets", () => {
  it("puts every row below the previous one and its gap", () => {
    expect(offsets[0]).toBe(0);
    expect(offsets[1]).toBe(24);
    expect(offsets[2]).toBe(60);
    expect(offsets[ROWS.length]).toBe(at(ROWS.length));
  });
  it("is one entry long for no rows", () => expect(Array.from(rowOffsets([]))).toEqual([0]));
});

describe("rowWindow", () => {
  it.each([
    // [case, top, height, overscan, start, end]
    ["top of the list", 0, 360, 0, 0, 11],
    ["view starting inside a row draws that row", 70, 100, 0, 2, 6],
    ["view starting in the gap after a row skips it", 58, 10, 0, 2, 2 + 1],
    ["margin on both sides", 24 + 36 * 100, 360, 360, 91, 122],
    ["clamped at the end", at(990), 2000, 0, 990, 1000],
  ])("%s", (_name, top, height, overscan, start, end) => {
    const w = rowWindow(offsets, top, height, overscan);
    expect([w.start, w.end]).toEqual([start, end]);
    expect(w.before).toBe(offsets[w.start]);
    // The drawn rows and the room around them add up to the whole list.
    expect(w.before + (offsets[w.end] - offsets[w.start]) + w.after).toBe(offsets[ROWS.length]);
  });

  it("covers the whole view wherever it is", () => {
    for (let top = 0; top < offsets[ROWS.length]; top += 97) {
      const w = rowWindow(offsets, top, 300, 0);
      // A view starting in the gap after a row starts with the next row.
      expect(offsets[w.start]).toBeLessThanOrEqual(top + ROW_GAP_PX);
      expect(w.end === ROWS.length || offsets[w.end] >= top + 300).toBe(true);
    }
  });

  it("draws a first screenful before the list is laid out, and nothing for no rows", () => {
    expect(rowWindow(offsets, 0, 0)).toMatchObject({ start: 0, end: UNMEASURED_ROWS, before: 0 });
    expect(rowWindow(rowOffsets([]), 0, 500)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});
