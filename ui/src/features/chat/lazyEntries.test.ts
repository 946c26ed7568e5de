import { describe, expect, it } from "vitest";
import { entriesInBand, entryRoom, estimateHeight, LAZY_MIN_ENTRIES, listPieces, planDrawing, REPLY_MARGIN_PX, runKey } from "./lazyEntries";
import type { DisplayMessage } from "./messages";

const entries = (n: number, text = "line", id = (i: number) => `id-${i}`): DisplayMessage[] =>
  Array.from({ length: n }, (_, i) => ({ id: id(i), role: i % 2 === 0 ? "user" : "model", message: text }));

describe("estimateHeight", () => {
  it.each<[string, string, number, number]>([
    ["empty text is one line", "", 750, 24 + 22],
    ["a short line", "hello", 750, 24 + 22],
    ["three lines", "a\nb\nc", 750, 24 + 3 * 22],
    ["a line wrapping over two (100 per line at 750 px)", "x".repeat(150), 750, 24 + 2 * 22],
    ["narrow columns keep at least 20 characters a line", "x".repeat(40), 10, 24 + 2 * 22],
  ])("%s", (_n, text, width, height) => {
    expect(estimateHeight(text, width)).toBe(height);
  });
});

describe("planDrawing", () => {
  const view = { width: 750, height: 460 }; // ten 46 px entries a view

  it("draws a short list whole", () => {
    expect(planDrawing(entries(LAZY_MIN_ENTRIES - 1), view)).toEqual({ deferred: new Map(), soon: [] });
  });

  it("defers all but the first view, and draws the last one and a half views soon", () => {
    const list = entries(100);
    const plan = planDrawing(list, view);
    expect([...plan.deferred]).toEqual(list.slice(10).map((m) => [m.id, 46]));
    expect(plan.soon).toEqual(list.slice(85).map((m) => m.id));
  });

  it("keys entries without an id by their index", () => {
    const plan = planDrawing(
      entries(50, "t", () => ""),
      view,
    );
    expect(plan.deferred.has("10")).toBe(true);
    expect(plan.deferred.has("9")).toBe(false);
    expect(plan.soon).toContain("49");
  });

  it("defers nothing when the first view holds every entry", () => {
    expect(planDrawing(entries(60), { width: 750, height: 100_000 })).toEqual({ deferred: new Map(), soon: [] });
  });
});

describe("listPieces", () => {
  const list: DisplayMessage[] = [
    { id: "a", role: "user", message: "" },
    { id: "b", role: "model", message: "" },
    { id: "c", role: "system", message: "" },
    { id: "d", role: "user", message: "" },
    { id: "e", role: "model", message: "" },
    { id: "f", role: "user", message: "" },
    { id: "g", role: "model", message: "" },
  ];
  const rooms = new Map(list.map((m, i) => [m.id, 10 * (i + 1)]));
  const shape = (pieces: ReturnType<typeof listPieces>) => pieces.map((p) => (p.kind === "entry" ? p.key : `${p.from}-${p.to}:${p.room}`));

  it.each<[string, string[], string[], string[]]>([
    ["nothing deferred: every entry", [], [], ["a", "b", "c", "d", "e", "f", "g"]],
    // b: 20 + 8 (a reply's margin), c: a system entry takes no room, d: 40.
    ["a run of deferred entries, margins included", ["b", "c", "d"], [], ["a", "1-4:68", "e", "f", "g"]],
    ["an entry shown splits its run", ["b", "c", "d", "e", "f"], ["d"], ["a", "1-3:28", "d", "4-6:118", "g"]],
    ["the last entry is never in a run", ["e", "f", "g"], [], ["a", "b", "c", "d", "4-6:118", "g"]],
  ])("%s", (_n, deferred, shown, expected) => {
    const d = new Map(deferred.map((k) => [k, rooms.get(k)!]));
    const pieces = listPieces(list, d, new Set(shown));
    expect(shape(pieces)).toEqual(expected);
    // Runs are keyed apart from the entries, by their first entry.
    for (const p of pieces) if (p.kind === "run") expect(p.key).toBe(runKey(list[p.from].id));
    expect(new Set(pieces.map((p) => p.key)).size).toBe(pieces.length);
  });

  it("keys entries without an id by their index", () => {
    const anonymous = list.map((m) => ({ ...m, id: "" }));
    const pieces = listPieces(anonymous, new Map([["1", 5]]), new Set());
    expect(shape(pieces)).toEqual(["0", "1-2:13", "2", "3", "4", "5", "6"]);
  });
});

describe("entryRoom", () => {
  it("adds a reply's margin and gives a system entry none", () => {
    expect([
      entryRoom({ role: "user" }, 50),
      entryRoom({ role: "model" }, 50),
      entryRoom({ role: "other" }, 50),
      entryRoom({ role: "system" }, 50),
    ]).toEqual([50, 50 + REPLY_MARGIN_PX, 50 + REPLY_MARGIN_PX, 0]);
  });
});

describe("entriesInBand", () => {
  // Rooms of 100 px each (a reply's estimate plus its margin); the run holds
  // entries 2..5 and starts at y = 1000: id-2 [1000, 1100), id-3 [1100, 1200),
  // id-4 [1200, 1300), id-5 [1300, 1400).
  const list = entries(10);
  const deferred = new Map(list.map((m) => [m.id, m.role === "user" ? 100 : 100 - REPLY_MARGIN_PX]));

  it.each<[string, number, number, string[]]>([
    ["a band inside one entry", 1250, 1260, ["id-4"]],
    ["a band over a boundary meets both entries", 1190, 1210, ["id-3", "id-4"]],
    ["a band ending where an entry begins does not meet it", 1100, 1200, ["id-3"]],
    ["a band above the run", 0, 1000, []],
    ["a band below the run", 1400, 3000, []],
    ["a band over all of it", 0, 5000, ["id-2", "id-3", "id-4", "id-5"]],
  ])("%s", (_n, low, high, expected) => {
    expect(entriesInBand(list, deferred, 2, 6, 1000, low, high)).toEqual(expected);
  });
});
