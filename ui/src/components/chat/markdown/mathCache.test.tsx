import type React from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import katex from "katex";
import Markdown from "react-markdown";
import rehypeKatex from "rehype-katex";
import type { Element, Root } from "hast";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { clearMathCache, LIMIT, mathCacheAfter, mathCacheBefore } from "./mathCache";
import { katexOptions, markdownOptions } from "./options";
import { renderMarkdown } from "./render";

function html(node: React.ReactElement): string {
  const { container, unmount } = render(node);
  const out = container.innerHTML;
  unmount();
  return out;
}

// The page's options with rehype-katex alone, as reference.
const plainOptions = { ...markdownOptions, rehypePlugins: [[rehypeKatex, katexOptions]] } as typeof markdownOptions;

const CASES: Array<[string, string]> = [
  ["inline formulas, one twice", "Where $E = mc^2$ and $\\alpha$, again $E = mc^2$."],
  ["a display formula", "$$\n\\int_0^1 x^2\\,dx\n$$\n"],
  ["a math fence", "```math\n\\frac{a}{b}\n```\n"],
  ["the same source inline and displayed", "$x^2$\n\n$$\nx^2\n$$\n"],
  ["a formula KaTeX rejects", "Bad $\\frac{1}{$ here and $$\n\\begin{nothing}\n$$\n"],
  ["formulas inside a list and a table", "- item $a_1$\n- $b$\n\n| h |\n|---|\n| $c$ |\n"],
];

describe("formula drawing cache", () => {
  beforeEach(() => clearMathCache());

  it.each(CASES)("draws %s like rehype-katex, first and again", (_n, md) => {
    const reference = html(<Markdown {...plainOptions}>{md}</Markdown>);
    expect(html(<>{renderMarkdown(md)}</>)).toBe(reference);
    expect(html(<>{renderMarkdown(md)}</>)).toBe(reference);
    expect(html(<Markdown {...markdownOptions}>{md}</Markdown>)).toBe(reference);
  });

  it("fills the repeats of a text with more new formulas than it keeps", () => {
    // The first formula is evicted by the later new ones before its repeat
    // at the end is filled from it.
    const formulas = Array.from({ length: LIMIT + 2 }, (_, i) => `$x_{${i}}$`);
    const md = [...formulas, formulas[0], formulas[1]].join(" ");
    const reference = html(<Markdown {...plainOptions}>{md}</Markdown>);
    expect(html(<>{renderMarkdown(md)}</>)).toBe(reference);
    expect(html(<>{renderMarkdown(md)}</>)).toBe(reference);
  });

  it("leaves a math fence whose pre holds more than its code to rehype-katex", () => {
    const processor = (cached: boolean) => {
      const p = unified().use(remarkParse).use(remarkMath).use(remarkRehype);
      // Another child next to the fence's code element.
      p.use(() => (tree: Root) => {
        const pre = tree.children.find((c): c is Element => c.type === "element" && c.tagName === "pre")!;
        pre.children.push({ type: "text", value: "\n" });
      });
      return cached ? p.use(mathCacheBefore).use(rehypeKatex, katexOptions).use(mathCacheAfter) : p.use(rehypeKatex, katexOptions);
    };
    const md = "```math\nx^2\n```\n";
    const run = (cached: boolean) => processor(cached).runSync(processor(cached).parse(md));
    expect(run(true)).toEqual(run(false));
    expect(run(true)).toEqual(run(false));
  });

  it("asks KaTeX only for formulas it has not drawn yet", () => {
    const spy = vi.spyOn(katex, "renderToString");
    try {
      renderMarkdown("A $p$ and $q$ and $p$.");
      expect(spy.mock.calls.map((c) => c[0])).toEqual(["p", "q"]);
      spy.mockClear();
      renderMarkdown("A $p$ and $q$ and $p$. Then $r$.");
      expect(spy.mock.calls.map((c) => c[0])).toEqual(["r"]);
    } finally {
      spy.mockRestore();
    }
  });

  it("hands out copies: changing one drawing leaves the next intact", () => {
    const processor = unified()
      .use(remarkParse)
      .use(remarkMath)
      .use(remarkRehype)
      .use(mathCacheBefore)
      .use(rehypeKatex, katexOptions)
      .use(mathCacheAfter);
    const draw = () => processor.runSync(processor.parse("$y$ and $y$")) as Root;
    const katexSpan = (t: Root) => (t.children[0] as Element).children[0] as Element;
    const reference = draw();
    // Change a drawing made from scratch, then one taken from the cache.
    katexSpan(reference).properties.className = ["changed"];
    const hit = draw();
    katexSpan(hit).properties.className = ["changed"];
    const again = draw();
    const spans = (again.children[0] as Element).children.filter((c): c is Element => c.type === "element");
    expect(spans.map((s) => s.properties.className)).toEqual([["katex"], ["katex"]]);
  });
});
