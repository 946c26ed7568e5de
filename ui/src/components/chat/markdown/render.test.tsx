import type React from "react";
import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import Markdown from "react-markdown";
import { markdownOptions } from "./options";
import { renderMarkdown } from "./render";
import { SHOWCASE } from "./showcase";

function html(node: React.ReactElement): string {
  const { container, unmount } = render(node);
  const out = container.innerHTML;
  unmount();
  return out;
}

// The shared processor must draw what react-markdown draws with the same
// options, including the parts it rewrites after the plugins ran.
describe("renderMarkdown", () => {
  it.each([
    ["the showcase", SHOWCASE],
    ["raw HTML, inline and as a block", 'a <b>bold</b> <img src="x"> b\n\n<div onclick="x()">\n*md*\n</div>\n'],
    ["unsafe and safe addresses", "[a](javascript:alert(1)) [b](mailto:x@y.z) [c](data:text/html,x) ![i](vbscript:x) <https://e.org/x:y>"],
    ["footnotes and references", "Text[^1] and [ref].\n\n[^1]: Note.\n\n[ref]: https://example.com\n"],
    ["an empty text", ""],
  ])("draws %s like react-markdown", (_n, md) => {
    expect(html(<>{renderMarkdown(md)}</>)).toBe(html(<Markdown {...markdownOptions}>{md}</Markdown>));
  });

  it("keeps drawing the same text the same way (the processor is not changed by use)", () => {
    const first = html(<>{renderMarkdown(SHOWCASE)}</>);
    renderMarkdown("x <i>y</i> $z$");
    expect(html(<>{renderMarkdown(SHOWCASE)}</>)).toBe(first);
  });
});
