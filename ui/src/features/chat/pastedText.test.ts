import { describe, expect, it } from "vitest";
import { countLines, formatSize, isLargePaste, makePasted, PASTE_CHIP_CHARS, promptWithPasted, utf8Length } from "./pastedText";

describe("pasted text", () => {
  it("is large only above the threshold", () => {
    expect(isLargePaste("x".repeat(PASTE_CHIP_CHARS))).toBe(false);
    expect(isLargePaste("x".repeat(PASTE_CHIP_CHARS + 1))).toBe(true);
  });

  it.each([
    ["", 0],
    ["one", 1],
    ["one\n", 1],
    ["one\ntwo", 2],
    ["\n\n", 2],
    ["a\r\nb\r\n", 2],
  ])("countLines(%j) = %d", (text, n) => expect(countLines(text)).toBe(n));

  it.each([
    ["ascii", "abc", 3],
    ["two-byte", "é", 2],
    ["three-byte", "数据", 6],
    ["surrogate pair", "😀", 4],
    ["lone surrogate (replaced by three bytes)", "\ud800x", 4],
  ])("utf8Length of %s", (_n, text, n) => {
    expect(utf8Length(text)).toBe(n);
    if (!text.includes("\ud800")) expect(n).toBe(new TextEncoder().encode(text).length);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
  ])("formatSize(%d) = %s", (bytes, label) => expect(formatSize(bytes)).toBe(label));

  it("previews the first non-blank line, cut short", () => {
    expect(makePasted(1, "\n   \n  first line  \nsecond").preview).toBe("first line");
    expect(makePasted(1, "y".repeat(100)).preview).toBe("y".repeat(60) + "…");
    expect(makePasted(1, "\n\n").preview).toBe("");
  });

  it.each([
    ["a chip alone is sent as pasted", "", ["A\n"], "A\n"],
    ["typed text, then the chip after a blank line", "see:", ["A"], "see:\n\nA"],
    ["two chips in the order pasted", "x", ["A", "B"], "x\n\nA\n\nB"],
    ["typed spaces are kept", "  ", ["A"], "  \n\nA"],
    ["no chip: the typed text as it is", "only\n", [], "only\n"],
  ])("promptWithPasted: %s", (_n, typed, texts, prompt) => {
    expect(
      promptWithPasted(
        typed,
        texts.map((t, i) => makePasted(i, t)),
      ),
    ).toBe(prompt);
  });
});
