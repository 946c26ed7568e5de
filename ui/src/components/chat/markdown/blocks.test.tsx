import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { CATCH_UP_MS, HUGE_PARAGRAPH_NODES, MarkdownBlock, REDRAW_GROWTH, RUN_LENGTH, SplitMarkdown } from "../MarkdownView";
import { BlockSplitter, settledParagraphLine } from "./blocks";
import { SHOWCASE } from "./showcase";
import { seededRandom } from "@/test/seededRandom";

// React leaves an empty style attribute behind when an update removes every
// style of an element; it draws nothing, so it is not a difference.
const drawn = (html: string) => html.replace(/ style=""/g, "");

function wholeHtml(text: string): string {
  const { container, unmount } = render(<MarkdownBlock source={text} />);
  const html = container.innerHTML;
  unmount();
  return html;
}

describe("block-split drawing", () => {
  it("draws the showcase exactly like a whole render", () => {
    const { container } = render(<SplitMarkdown text={SHOWCASE} />);
    const split = new BlockSplitter().update(SHOWCASE);
    expect(split.blocks!.length).toBeGreaterThan(10);
    expect(container.innerHTML).toBe(wholeHtml(SHOWCASE));
  });

  it.each([false, true])(
    "stays equal to a whole render at every step while the text grows (streaming: %s)",
    (live) => {
      // Pieces of uneven size, cut anywhere (inside fences, tables, formulas).
      const cuts: number[] = [];
      for (let i = 7; i < SHOWCASE.length; i += 53 + (i % 29)) cuts.push(i);
      cuts.push(SHOWCASE.length);
      const { container, rerender } = render(<SplitMarkdown text="" live={live} />);
      for (const cut of cuts) {
        const text = SHOWCASE.slice(0, cut);
        rerender(<SplitMarkdown text={text} live={live} />);
        expect(drawn(container.innerHTML), `after ${cut} characters`).toBe(wholeHtml(text));
      }
    },
    60_000,
  );

  it("stays equal to a whole render across runs of closed blocks, and after a replacement", () => {
    // Enough blocks for several runs; pieces end inside blocks and between them.
    const paragraphs = Array.from({ length: RUN_LENGTH * 2 + 5 }, (_, i) => (i % 7 === 3 ? `- item ${i}\n- more` : `Paragraph *${i}* here.`));
    const text = paragraphs.join("\n\n");
    const { container, rerender } = render(<SplitMarkdown text="" />);
    for (let cut = 0; cut <= text.length; cut += 37) {
      rerender(<SplitMarkdown text={text.slice(0, cut)} />);
      expect(drawn(container.innerHTML), `after ${cut} characters`).toBe(wholeHtml(text.slice(0, cut)));
    }
    rerender(<SplitMarkdown text={text} />);
    expect(drawn(container.innerHTML)).toBe(wholeHtml(text));
    // A text that does not continue the last one: same block count, other words.
    const other = text.replace(/Paragraph/g, "Absatz");
    rerender(<SplitMarkdown text={other} />);
    expect(drawn(container.innerHTML)).toBe(wholeHtml(other));
    rerender(<SplitMarkdown text={paragraphs.slice(0, 3).join("\n\n")} />);
    expect(drawn(container.innerHTML)).toBe(wholeHtml(paragraphs.slice(0, 3).join("\n\n")));
  }, 60_000);

  it.each([
    // Open code fences (drawn plain until they close), in containers too.
    [
      "a fence open at every step",
      "Intro\n\n```python\nimport math\n\ndef norm(xs):\n    return math.sqrt(sum(x * x for x in xs))\n```\n\nAfter the code.\n",
    ],
    ["a fence in a list item, then a tilde fence", "- step one:\n\n  ```bash\n  echo hi\n  ```\n- step two\n\n~~~ts\nconst a = 1;\n~~~\n"],
    // A long list and a long table, the open block growing piece by piece.
    [
      "a long list",
      Array.from({ length: 40 }, (_, i) => `${i % 9 === 0 ? "" : "  ".repeat(i % 3)}- item *${i}* with \`code\``).join("\n") + "\n\nEnd.",
    ],
    [
      "a long table",
      "| n | square | note |\n|---|---:|:---:|\n" +
        Array.from({ length: 40 }, (_, i) => `| ${i} | ${i * i} | **${i % 2 ? "odd" : "even"}** |`).join("\n") +
        "\n\nEnd.",
    ],
  ])(
    "stays equal to a whole render while %s grows",
    (_name, text) => {
      const { container, rerender } = render(<SplitMarkdown text="" />);
      for (let cut = 1; cut <= text.length; cut += 11) {
        rerender(<SplitMarkdown text={text.slice(0, cut)} />);
        expect(drawn(container.innerHTML), `after ${cut} characters`).toBe(wholeHtml(text.slice(0, cut)));
      }
      rerender(<SplitMarkdown text={text} />);
      expect(drawn(container.innerHTML)).toBe(wholeHtml(text));
    },
    60_000,
  );

  it.each([
    ["a setext underline turning the last paragraph into a heading", "Para one\n\nTitle\n", "---\n"],
    ["a table header growing its delimiter row", "Intro\n\n| a | b |\n", "|---|---|\n| 1 | 2 |\n"],
    ["a list that becomes loose", "- a\n\n", "- b\n"],
    ["a fence that is closed later", "Text\n\n```js\nlet a = 1;\n", "```\n\nAfter\n"],
    ["a reference definition arriving after its use", "See [x].\n\nMore\n\n", "[x]: https://example.com\n"],
    ["a footnote defined later", "Claim[^1].\n\nMore\n\n", "[^1]: Source.\n"],
    ["a reference defined in a blockquote", "See [x].\n\nMore\n\n", "> [x]: https://example.com\n"],
    ["a reference defined in a list item", "See [x].\n\nMore\n\n", "- [x]: https://example.com\n"],
    ["a reference defined in a numbered item", "See [x].\n\nMore\n\n", "1. [x]: https://example.com\n"],
    ["a reference defined in a nested container", "See [x].\n\nMore\n\n", "> - text\n>\n>   [x]: https://example.com\n"],
    ["a reference defined deep in a list item", "See [x].\n\nMore\n\n", "10.  item\n\n     [x]: https://example.com\n"],
    ["a footnote defined in a blockquote", "Claim[^1].\n\nMore\n\n", "> [^1]: Source.\n"],
    ["a footnote defined in a list item", "Claim[^1].\n\nMore\n\n", "* [^1]: Source.\n"],
    ["a quoted definition whose line arrives in two pieces", "See [x].\n\n> [", "x]: https://example.com\n"],
    ["a definition whose label holds an escaped bracket", "See [a\\]].\n\n", "[a\\]]: https://example.com\n"],
    ["a definition whose label goes on over lines", "See [a b].\n\n[a\n", "  b]: https://example.com\n"],
    ["a definition whose label starts with a line break", "See [a].\n\n> [\n> a", "\n> ]: https://example.com\n"],
  ])("handles %s", (_name, first, second) => {
    const { container, rerender } = render(<SplitMarkdown text={first} />);
    expect(container.innerHTML).toBe(wholeHtml(first));
    // Drawn at once, as a finished or reopened reply is.
    const { container: once } = render(<SplitMarkdown text={first + second} />);
    expect(once.innerHTML).toBe(wholeHtml(first + second));
    rerender(<SplitMarkdown text={first + second} />);
    expect(drawn(container.innerHTML)).toBe(wholeHtml(first + second));
  });

  it("keeps closed blocks and re-parses only the open one", () => {
    const s = new BlockSplitter();
    const a = s.update("one\n\ntwo\n\nthr");
    const b = s.update("one\n\ntwo\n\nthree");
    expect(a.blocks).toEqual(["one", "two", "thr"]);
    expect(b.blocks).toEqual(["one", "two", "three"]);
    expect(b.blocks![0]).toBe(a.blocks![0]);
    // Only the blocks this update parsed come with their trees.
    expect(a.trees.map((h) => h?.tree?.children[0].type)).toEqual(["paragraph", "paragraph", "paragraph"]);
    expect(b.trees.map((h) => h?.tree?.children[0].type)).toEqual([undefined, undefined, "paragraph"]);
  });

  it.each([40, 97, 500])("splits a long text parsed in parts of %i characters as when parsed at once", (part) => {
    const withoutPositions = (h: { tree?: unknown } | undefined) => JSON.stringify(h?.tree, (k, v) => (k === "position" ? undefined : v));
    const long =
      SHOWCASE +
      "\n\n" +
      Array.from({ length: 30 }, (_, i) => `- item ${i}`).join("\n") +
      "\n\n" +
      "| a | b |\n|---|---|\n" +
      Array.from({ length: 30 }, (_, i) => `| ${i} | ${i * i} |`).join("\n");
    for (let cut = 50; cut <= long.length + 200; cut += 200) {
      const text = long.slice(0, cut);
      const atOnce = new BlockSplitter(Infinity).update(text);
      const inParts = new BlockSplitter(part).update(text);
      expect(inParts.blocks, `after ${cut} characters`).toEqual(atOnce.blocks);
      expect(inParts.trees.map(withoutPositions), `after ${cut} characters`).toEqual(atOnce.trees.map(withoutPositions));
    }
    // And when it streams in pieces of several parts each.
    const streamed = new BlockSplitter(part);
    for (let cut = 333; cut < long.length; cut += 333) streamed.update(long.slice(0, cut));
    expect(streamed.update(long).blocks).toEqual(new BlockSplitter(Infinity).update(long).blocks);
  });

  it("starts over when the text is replaced instead of extended", () => {
    const s = new BlockSplitter();
    s.update("alpha\n\nbeta");
    expect(s.update("gamma").blocks).toEqual(["gamma"]);
  });
});

// The drawn markup with each element's attributes in one order (a formula's
// error span gets them in another order when drawn from the kept formula
// drawings; the page shows the same).
function canonical(html: string): string {
  const walk = (node: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? "";
    if (node.nodeType !== Node.ELEMENT_NODE) return "";
    const el = node as Element;
    const attrs = Array.from(el.attributes)
      .filter((a) => !(a.name === "style" && a.value === ""))
      .map((a) => ` ${a.name}="${a.value}"`)
      .sort()
      .join("");
    return `<${el.tagName}${attrs}>${Array.from(el.childNodes).map(walk).join("")}</${el.tagName}>`;
  };
  const box = document.createElement("div");
  box.innerHTML = html;
  return walk(box);
}

describe("a text streamed in pieces cut anywhere", () => {
  // Lines that start, continue, interrupt or end blocks of every kind.
  const LINES = [
    "- a",
    "- b *c*",
    "* x",
    "1. one",
    "2. two",
    "2",
    "3)",
    "  - nested",
    "   1. deep",
    "- [ ] t",
    "- [x] u",
    "| a | b |",
    "|---|:-:|",
    "| 1 | 2 |",
    "| `x|y` |",
    "para text",
    "lazy",
    "#",
    "# H",
    "***",
    "---",
    "===",
    "> q",
    ">",
    "```js",
    "```",
    "$$",
    "x^2",
    "  code?",
    "    indented",
    "<div>",
    "<b>",
    "",
    "",
    "",
    "[l](javascript:x)",
    "$y$",
    "-",
    "+ p",
    "======",
    "10.",
    "|:-|",
    "2)",
    "~~~",
    "\t- tab",
    "<!-- c -->",
  ];
  function text(next: () => number): string {
    const lines = Array.from({ length: 4 + Math.floor(next() * 14) }, () => LINES[Math.floor(next() * LINES.length)]);
    return lines.join(next() < 0.2 ? "\r\n" : "\n") + (next() < 0.5 ? "\n" : "");
  }
  function* pieces(whole: string, next: () => number, longest: number): Generator<string> {
    for (let cut = 0; cut < whole.length;) {
      cut = Math.min(whole.length, cut + 1 + Math.floor(next() * longest));
      yield whole.slice(0, cut);
    }
  }

  it.each([
    // A line that the next piece turns into the next line of a list item.
    ["a lazy line that becomes HTML after a list item", "3)\n1. one\n<b>\n```"],
    // A line that the next one turns into a table's header, and back.
    ["a delimiter row growing under a paragraph's line", "3)\npara text\n2. two\n|---|:"],
    // After an indented code block, "-" reads as a list item only when an
    // empty quote comes right before the code.
    ["a list item after an indented code block after a quote", ">\n    indented\n-\n    indented\n- a\n  "],
    ["paragraph text after an indented code block", "x\n\n    indented\n-\n    indented\n- a\n"],
    // After a list and a line of spaces, lines indented by a tab and then by
    // spaces are two code blocks; parsed from the first, one.
    ["indented code blocks after a list", "  1. sub\n  \n\t- tab\n    - inden"],
    // At the start of a text "2)" is a list item; after a paragraph, with a
    // delimiter row under it, a table's header.
    ["a table's header after a paragraph", "======\r\n2)\r\n|:-|\r\n$$\r\n====="],
    // A number past a blank line that the next piece makes the next item.
    ["a number after a blank line that becomes the next item", "2. two\n\n2. two\n# H"],
  ])("splits %s as a fresh split does, at every character", (_name, whole) => {
    const s = new BlockSplitter();
    for (let cut = 1; cut <= whole.length; cut++) {
      const t = whole.slice(0, cut);
      expect(s.update(t).blocks, JSON.stringify(t)).toEqual(new BlockSplitter().update(t).blocks);
    }
  });

  it("still closes paragraphs and indented code blocks that come in turn", () => {
    const text = Array.from({ length: 30 }, (_, i) => `Step ${i}:\n\n    run ${i}\n`).join("\n") + "\nDone";
    const s = new BlockSplitter();
    for (let cut = 1; cut < text.length; cut += 7) s.update(text.slice(0, cut));
    const last = s.update(text);
    expect(last.blocks).toEqual(new BlockSplitter().update(text).blocks);
    expect(last.blocks!.length).toBe(61);
    // Only the last blocks are parsed again, not the whole text.
    expect(last.trees.filter((h) => h !== undefined).length).toBeLessThanOrEqual(3);
  });

  it("splits random texts as a fresh split does after every piece", () => {
    for (let seed = 1; seed <= 400; seed++) {
      const next = seededRandom(seed);
      const whole = text(next);
      // Small parts too, so that the tail is parsed in several.
      const s = new BlockSplitter(next() < 0.2 ? 20 : undefined);
      for (const t of pieces(whole, next, 12)) {
        expect(s.update(t).blocks, `seed ${seed}: ${JSON.stringify(t)}`).toEqual(new BlockSplitter().update(t).blocks);
      }
    }
  }, 60_000);

  it("draws random texts like a whole render after every piece", () => {
    for (let seed = 1; seed <= 60; seed++) {
      const next = seededRandom(seed * 7919);
      const whole = text(next);
      const { container, rerender, unmount } = render(<SplitMarkdown text="" live />);
      for (const t of pieces(whole, next, 9)) {
        rerender(<SplitMarkdown text={t} live />);
        expect(canonical(container.innerHTML), `seed ${seed}: ${JSON.stringify(t)}`).toBe(canonical(wholeHtml(t)));
      }
      unmount();
    }
  }, 60_000);
});

describe("a huge open paragraph of a streaming reply", () => {
  // `**a**` repeated is one paragraph of strong emphasis runs, two syntax
  // tree nodes each: past HUGE_PARAGRAPH_NODES it may wait to be drawn again.
  const runs = (n: number) => "**a**".repeat(n);
  const hugeRuns = Math.ceil(HUGE_PARAGRAPH_NODES / 2) + 200;
  const cache = new Map<string, string>();
  const whole = (text: string) => {
    if (!cache.has(text)) cache.set(text, wholeHtml(text));
    return cache.get(text)!;
  };

  afterEach(() => {
    vi.useRealTimers();
  });

  it("is always drawn as one of the texts given before, never more than a quarter behind, and exactly once finished", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const text = "Intro.\n\n" + runs(hugeRuns);
    const { container, rerender } = render(<SplitMarkdown text="" live />);
    const given: string[] = [];
    let behind = 0;
    for (let cut = 300; cut < text.length + 300; cut += 300) {
      const t = text.slice(0, cut);
      rerender(<SplitMarkdown text={t} live />);
      given.push(t);
      const html = drawn(container.innerHTML);
      if (html === whole(t)) continue;
      behind++;
      const shown = given.find((g) => whole(g) === html);
      expect(shown, `after ${cut} characters`).toBeDefined();
      expect(t.length - shown!.length).toBeLessThan(REDRAW_GROWTH * t.length + 300);
    }
    expect(behind).toBeGreaterThan(0);
    // The closing piece: the reply is finished.
    rerender(<SplitMarkdown text={text} live={false} />);
    expect(drawn(container.innerHTML)).toBe(whole(text));
  }, 60_000);

  it("is drawn at once when no piece comes for a while, and when a line ends it", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const start = runs(hugeRuns);
    const { container, rerender } = render(<SplitMarkdown text={start} live />);
    expect(drawn(container.innerHTML)).toBe(whole(start));
    const more = start + runs(10);
    rerender(<SplitMarkdown text={more} live />);
    expect(drawn(container.innerHTML)).toBe(whole(start));
    act(() => vi.advanceTimersByTime(CATCH_UP_MS));
    expect(drawn(container.innerHTML)).toBe(whole(more));
    // A piece that ends the paragraph (a new block may begin) is drawn.
    const after = more + runs(10) + "\n\nAfter.";
    rerender(<SplitMarkdown text={after} live />);
    expect(drawn(container.innerHTML)).toBe(whole(after));
  }, 60_000);

  it("just under the size where it may wait, is drawn exactly at every step", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    // n runs make 2n - 1 nodes (the paragraph, a strong and a text each).
    const text = runs(Math.floor((HUGE_PARAGRAPH_NODES + 1) / 2));
    const splitter = new BlockSplitter();
    splitter.update(text);
    expect(splitter.openParagraph()!.nodes).toBeLessThanOrEqual(HUGE_PARAGRAPH_NODES);
    const { container, rerender } = render(<SplitMarkdown text="" live />);
    for (let cut = 4000; cut <= text.length; cut += 250) {
      rerender(<SplitMarkdown text={text.slice(0, cut)} live />);
      expect(drawn(container.innerHTML), `after ${cut} characters`).toBe(whole(text.slice(0, cut)));
    }
  }, 60_000);
});

describe("BlockSplitter on an open paragraph", () => {
  it.each([
    // Decided by their first character.
    ["plain words", "The reply", true],
    ["a backslash", "\\# not a heading", true],
    ["up to three spaces", "   word", true],
    ["emphasis", "*a* and", true],
    ["strong emphasis runs", "**a****a**", true],
    ["a dash word", "-foo", true],
    ["a hashtag", "#tag", true],
    ["seven hashes", "####### x", true],
    ["inline code", "``x`` y", true],
    ["inline math", "$x$ y", true],
    ["an equals sign", "= x", true],
    // Not decided yet: more text may make a block of them.
    ["an empty line", "", false],
    ["a bullet", "* item", false],
    ["a marker alone", "-", false],
    ["a thematic break so far", "***", false],
    ["a spaced thematic break", "- - -", false],
    ["an underline so far", "===", false],
    ["a table delimiter row", "-|-", false],
    ["a heading", "## Title", false],
    ["hashes alone", "##", false],
    ["a fence", "```js", false],
    ["a math fence", "$$", false],
    ["a quote", "> text", false],
    ["a number", "1. item", false],
    ["a table row", "| a | b |", false],
    ["HTML", "<div>", false],
    ["a definition", "[x]: /a", false],
    ["an indented line", "    code", false],
    ["a tab", "\tx", false],
  ])("a line starting with %s: settled %s", (_name, line, settled) => {
    expect(settledParagraphLine(line)).toBe(settled);
  });

  it("tells which texts continue the open paragraph's last line", () => {
    const s = new BlockSplitter();
    s.update("Intro\n\nThe **open** paragraph");
    expect(s.openParagraph()).toEqual({ chars: "The **open** paragraph".length, nodes: 5 });
    expect(s.continuesParagraph("Intro\n\nThe **open** paragraph goes on")).toBe(true);
    expect(s.continuesParagraph("Intro\n\nThe **open** paragraph goes on and on")).toBe(true);
    // A line ending may start a block; other text is not a continuation.
    expect(s.continuesParagraph("Intro\n\nThe **open** paragraph\n- item")).toBe(false);
    expect(s.continuesParagraph("Intro\n\nThe **open** paragraph goes on\r")).toBe(false);
    expect(s.continuesParagraph("Intro\n\nThe open paragraph goes on")).toBe(false);
    expect(s.continuesParagraph("Intro\n\nThe **open** paragraph")).toBe(false);
    // Its last line not settled yet: the next piece may make it a list item.
    s.update("Intro\n\nThe paragraph\n-");
    expect(s.continuesParagraph("Intro\n\nThe paragraph\n- item")).toBe(false);
    // Not a paragraph.
    s.update("- a list item");
    expect(s.openParagraph()).toBeNull();
    expect(s.continuesParagraph("- a list item that goes on")).toBe(false);
  });
});
