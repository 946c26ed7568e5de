import { describe, expect, it } from "vitest";
import { estimateHeight, LAZY_MIN_ENTRIES, planDrawing } from "./lazyEntries";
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
