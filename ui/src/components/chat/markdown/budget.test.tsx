import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import type { Root } from "mdast";
import { MarkdownBlock, SplitMarkdown } from "../MarkdownView";
import { BlockSplitter } from "./blocks";
import { markdownProcessor } from "./render";
import { MAX_DEPTH, OverBudget, bracketDepth, setBudgetClock, treeDepth, withinBudget } from "./budget";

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
