import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import type { Root } from "mdast";
import { MarkdownBlock, MarkdownView, SplitMarkdown } from "../MarkdownView";
import { BlockSplitter } from "./blocks";
import { markdownProcessor } from "./render";
import {
  MAX_DEPTH,
  MAX_FORMULA_DEPTH,
  MAX_SHORT_LINES,
  OverBudget,
  bracketDepth,
  formulaDepth,
  setBudgetClock,
  tooManyShortLines,
  treeDepth,
  withinBudget,
} from "./budget";

// The clock of these tests moves only when the parser looks at it, by a fixed
// step: a parse is over its budget after a fixed number of the parser's
// tries, the same on every machine. Ordinary blocks need a few dozen tries,
// the hostile ones below tens of thousands.
const STEP_MS = 100;
let restore: () => number;
beforeEach(() => {
  let now = 0;
  restore = setBudgetClock(() => (now += STEP_MS));
});
afterEach(() => {
  setBudgetClock(restore);
});

const HOSTILE = "[ (](".repeat(1000);
const INTRO = "Intro with **bold** text.\n\n";
const AFTER = "\n\nAfter *it*.\n";

function notices(c: HTMLElement): number {
  return c.querySelectorAll("[data-testid=render-failed]").length;
}

describe("drawing budget", () => {
  it.each([
    ["", 0],
    ["a [b] c", 1],
    ["[[[x]]] [y]", 3],
    ["\\[\\[ [a] \\]", 1],
    ["]]] [", 1],
  ])("bracket depth of %j is %i", (source, depth) => expect(bracketDepth(source)).toBe(depth));

  it("counts the depth of a tree too deep for the stack, and stops past the limit", () => {
    const root: Root = { type: "root", children: [] };
    let node: { type: string; children: unknown[] } = root as never;
    for (let i = 0; i < 200_000; i++) {
      const child = { type: "blockquote", children: [] };
      node.children.push(child);
      node = child;
    }
    expect(treeDepth(root)).toBe(MAX_DEPTH + 1);
    expect(treeDepth(root, 1_000_000)).toBe(200_000);
  });

  it("lets a parse run to its end within the budget, and stops one that goes over it", () => {
    expect(withinBudget(() => 42, 1000)).toBe(42);
    expect(new BlockSplitter().update(INTRO + HOSTILE.slice(0, 100)).plainLast).toBeUndefined();
    expect(withinBudget(() => markdownProcessor.parse(HOSTILE), 1e12).children).toHaveLength(1);
    expect(() => withinBudget(() => markdownProcessor.parse(HOSTILE), 0)).toThrow(OverBudget);
    // Outside a budget the parser never looks at the clock.
    let looks = 0;
    setBudgetClock(() => ++looks);
    markdownProcessor.parse(HOSTILE);
    expect(looks).toBe(0);
  });

  it.each([
    ["drawn at once", [INTRO + HOSTILE + AFTER]],
    ["streamed", [INTRO, INTRO + HOSTILE.slice(0, 500), INTRO + HOSTILE, INTRO + HOSTILE + AFTER]],
  ])("draws the blocks before a block over the budget, then the rest as plain text (%s)", (_n, texts) => {
    const { container, rerender } = render(<SplitMarkdown text="" live />);
    for (const text of texts) rerender(<SplitMarkdown text={text} live />);
    expect(container.querySelector("strong")?.textContent).toBe("bold");
    const plain = container.querySelector("[data-testid=plain-block]")!;
    expect(plain.textContent).toContain(HOSTILE + AFTER.trimEnd());
    expect(notices(container)).toBe(1);
    expect(container.querySelector("em")).toBeNull();
  });

  it("parses nothing more once the rest of a text is plain", () => {
    const s = new BlockSplitter();
    expect(s.update(INTRO + HOSTILE).plainLast).toBe(true);
    let looks = 0;
    setBudgetClock(() => ++looks);
    const split = s.update(INTRO + HOSTILE + AFTER + "More **text**.\n");
    expect(split.plainLast).toBe(true);
    expect(split.blocks!.at(-1)).toBe(HOSTILE + AFTER + "More **text**.\n");
    expect(looks).toBe(0);
  });

  it("draws a text drawn whole (it holds a definition) as plain text when over the budget, without trying again", () => {
    const text = "See [x].\n\n[x]: https://example.com\n\n" + HOSTILE;
    let looks = 0;
    setBudgetClock(() => (looks += STEP_MS));
    const { container, rerender } = render(<SplitMarkdown text={text} live />);
    expect(container.querySelector("[data-testid=plain-block]")?.textContent).toContain("[x]: https://example.com");
    const spent = looks;
    rerender(<SplitMarkdown text={text + " more"} live />);
    expect(container.querySelector("[data-testid=plain-block]")?.textContent).toContain(HOSTILE + " more");
    expect(looks).toBe(spent);
  });

  it.each([
    ["quotes", ">".repeat(MAX_DEPTH + 5) + " deep"],
    ["lists", Array.from({ length: MAX_DEPTH }, (_, i) => "  ".repeat(i) + "- deep").join("\n")],
    ["emphasis", "*a ".repeat(MAX_DEPTH + 5) + "deep" + "*".repeat(MAX_DEPTH + 5)],
    ["images in image descriptions", "![".repeat(MAX_DEPTH + 1) + "deep" + "](u)".repeat(MAX_DEPTH + 1)],
  ])("draws %s nested past the limit as plain text, the blocks around it formatted", (_n, deep) => {
    setBudgetClock(() => 0);
    const text = INTRO + deep + "\n\nLast *block*.\n";
    const { container } = render(<SplitMarkdown text={text} />);
    expect(container.querySelector("strong")?.textContent).toBe("bold");
    expect(container.querySelector("[data-testid=plain-block]")?.textContent).toContain("deep");
    expect(notices(container)).toBe(1);
    // Drawn whole, the text is one block: all of it plain.
    const whole = render(<MarkdownBlock source={deep} />).container;
    expect(whole.querySelector("[data-testid=plain-block]")?.textContent).toContain("deep");
  });

  it("draws a text within the limits as before", () => {
    setBudgetClock(() => 0);
    const nested = ">".repeat(10) + " quote\n\n" + "[".repeat(10) + "x" + "]".repeat(10);
    const { container } = render(<SplitMarkdown text={nested} />);
    expect(notices(container)).toBe(0);
    expect(container.querySelectorAll("blockquote")).toHaveLength(10);
  });

  it("OverBudget names what went over", () => {
    expect(new OverBudget("parse").message).toBe("Markdown parse over budget");
  });
});

// Hostile replies that held the real window (or, the first, ended it). Each
// is drawn within the budget, and the page draws the next reply formatted.
const nested = (open: string, core: string, close: string, n: number) => open.repeat(n) + core + close.repeat(n);
describe("hostile replies", () => {
  it.each<[string, string, (c: HTMLElement) => void]>([
    ["10,000 NUL characters", "\0".repeat(10_000), (c) => expect(c.textContent).toContain("\uFFFD".repeat(10_000))],
    ["50,000 backslashes", "\\".repeat(50_000), (c) => expect(c.textContent).toMatch(/\\{25000}/)],
    [
      "short lines, 100,000 of them",
      "a\n".repeat(100_000),
      (c) => expect(c.querySelector("[data-testid=plain-block]")?.textContent).toContain("a\na\n"),
    ],
    ["\\frac nested 1,000 deep", "$$" + nested("\\frac{1}{", "x", "}", 1000) + "$$", plainFormula],
    ["\\dfrac nested 24 deep in its numerators", "$$" + nested("\\dfrac{", "x", "}{y}", 24) + "$$", plainFormula],
    ["\\frac nested 22 deep inline", "See $" + nested("\\frac{", "x", "}{y}", 22) + "$.", plainFormula],
    ["images in image descriptions, 5,000 deep", nested("![", "x", "](u)", 5000), (c) => expect(c.querySelector("img")).toBeNull()],
    ["100,000 combining marks on a letter", "a" + "\u0301".repeat(100_000), (c) => expect(c.textContent).toMatch(/a\u0301{30}(?!\u0301)/)],
  ])("%s", (_n, payload, check) => {
    for (const live of [false, true]) {
      const { container, rerender, unmount } = render(<MarkdownView text="" live={live} />);
      for (const at of live ? [1, payload.length >> 1] : []) rerender(<MarkdownView text={INTRO + payload.slice(0, at)} live />);
      rerender(<MarkdownView text={INTRO + payload} live={false} />);
      check(container);
      // Streamed, the block before it was drawn before it came.
      if (live) expect(container.querySelector("strong")?.textContent).toBe("bold");
      unmount();
    }
    const next = render(<MarkdownView text={"Next **reply** with $\\frac{1}{2}$."} />).container;
    expect(next.querySelector("strong")?.textContent).toBe("reply");
    expect(next.querySelector(".katex")).not.toBeNull();
  });

  function plainFormula(c: HTMLElement) {
    expect(c.querySelector(".katex")).toBeNull();
    expect(c.querySelector("[data-testid=plain-block]")?.textContent).toContain("frac{");
    expect(notices(c)).toBe(1);
  }

  it.each([
    ["x", 0],
    ["\\frac{a}{b}", 1],
    ["\\left( \\frac{a}{\\sqrt{b}} \\right) \\leftarrow \\rightarrow", 3],
    ["\\begin{matrix} a & b \\end{matrix}", 2],
    ["\\{ \\{ x", 0],
  ])("formula depth of %j is %i", (tex, depth) => expect(formulaDepth(tex)).toBe(depth));

  it("draws many short lines as plain text without parsing them", () => {
    let looks = 0;
    setBudgetClock(() => ++looks);
    const { container } = render(<MarkdownBlock source={"a\n".repeat(MAX_SHORT_LINES + 1)} />);
    expect(notices(container)).toBe(1);
    expect(looks).toBe(0);
  });

  it("draws formulas and short lines within the limits as before", () => {
    setBudgetClock(() => 0);
    const fine = "$$" + nested("\\frac{", "x", "}{y}", MAX_FORMULA_DEPTH - 1) + "$$\n\n" + "a\n".repeat(MAX_SHORT_LINES - 2);
    const { container } = render(<MarkdownView text={fine} />);
    expect(container.querySelector(".katex")).not.toBeNull();
    expect(notices(container)).toBe(0);
    expect(tooManyShortLines("a\n".repeat(MAX_SHORT_LINES + 1))).toBe(true);
    expect(tooManyShortLines("a line of prose\n".repeat(MAX_SHORT_LINES + 1))).toBe(false);
  });
});
