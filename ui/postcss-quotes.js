// Typography draws the quotes around a blockquote with `blockquote
// p:first-of-type::before` and `p:last-of-type::after`. WebKit tests
// `p:last-of-type` on every paragraph, and a parent whose children were once
// tested against a backward positional selector has all of its children
// restyled whenever a child is appended: a reply streaming into the prose
// column restyled every earlier block at each new block. The same quotes
// through :first-child / :last-child cost only the neighbouring child.
export default function blockquoteQuotesByChild() {
  return {
    postcssPlugin: "kestrel-blockquote-quotes-by-child",
    Rule(rule) {
      if (!rule.selector.includes("blockquote") || !rule.selector.includes("-of-type")) return;
      rule.selector = rule.selector.replace(/p:first-of-type/g, "p:first-child").replace(/p:last-of-type/g, "p:last-child");
    },
  };
}
blockquoteQuotesByChild.postcss = true;
