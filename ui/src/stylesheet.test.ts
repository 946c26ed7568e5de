import { createRequire } from "node:module";
import path from "node:path";
import { describe, expect, it } from "vitest";
import postcss from "postcss";
import tailwindcss from "tailwindcss";
import base from "../tailwind.config.js";
import blockquoteQuotesByChild from "../postcss-quotes.js";
import proseWithoutEscape from "../postcss-prose-escape.js";

// The page's stylesheet steps on the prose classes the chat column uses.
const PAGE = '<div class="kestrel-prose prose prose-sm prose-p:leading-relaxed prose-pre:p-0"></div>';

async function build(extra: postcss.AcceptedPlugin[]): Promise<string[]> {
  const config = { ...base, content: [{ raw: PAGE, extension: "html" }] };
  const out = await postcss([tailwindcss(config), ...extra]).process("@tailwind components;\n@tailwind utilities;", { from: undefined });
  const selectors: string[] = [];
  out.root.walkRules((r) => void selectors.push(r.selector));
  return selectors;
}

describe("page stylesheet steps", () => {
  it("drops typography's not-prose test and changes nothing else", async () => {
    const plain = await build([]);
    const done = await build([proseWithoutEscape()]);
    const escaped = plain.filter((s) => s.includes("not-prose"));
    expect(escaped.length).toBeGreaterThan(50);
    expect(done.filter((s) => s.includes("not-prose"))).toEqual([]);
    expect(done).toHaveLength(plain.length);
    // Rule by rule: the same selector less the escape, which carried no
    // specificity, so the cascade is unchanged.
    const unescape = (s: string) => s.replace(/:not\(:where\(\[class~="not-prose"\],\s*\[class~="not-prose"\] \*\)\)/g, "");
    expect(done).toEqual(plain.map(unescape));
    expect(done).toContain(".prose :where(p)");
    expect(done).toContain(".prose-p\\:leading-relaxed :is(:where(p))");
  });

  it("puts blockquote quotes on the first and last child paragraph", async () => {
    const done = await build([blockquoteQuotesByChild()]);
    const quotes = done.filter((s) => s.includes("blockquote") && s.includes("::"));
    expect(quotes.some((s) => s.includes("p:first-child"))).toBe(true);
    expect(quotes.some((s) => s.includes("p:last-child"))).toBe(true);
    expect(done.filter((s) => s.includes("-of-type") && s.includes("blockquote"))).toEqual([]);
  });
});

describe("KaTeX", () => {
  it("draws formulas with the KaTeX whose stylesheet the page loads", () => {
    // Class names change between KaTeX versions (0.19 renamed base, strut,
    // vbox...), so markup from one version under another's stylesheet is
    // laid out wrongly.
    const page = createRequire(path.resolve("src/components/chat/MarkdownView.tsx"));
    const plugin = createRequire(page.resolve("rehype-katex"));
    expect(plugin.resolve("katex/package.json")).toBe(page.resolve("katex/package.json"));
  });
});
