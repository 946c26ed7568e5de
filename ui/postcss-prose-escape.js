// Typography scopes each of its rules with
// `:not(:where([class~="not-prose"], [class~="not-prose"] *))`, so that a
// `not-prose` element and everything inside it can opt out. WebKit checks
// that ancestor test on every element below a prose column and gives up
// sharing styles between siblings, which made styling a reply several times
// dearer (one display formula: 15 ms of style instead of 4). The page never
// uses `not-prose`, and Markdown cannot set a class, so the test is dropped.
// It adds no specificity (:not of :where), so the cascade is unchanged.
const ESCAPE = /:not\(:where\(\[class~=(["']?)not-prose\1\],\s*\[class~=(["']?)not-prose\2\] \*\)\)/g;

export default function proseWithoutEscape() {
  return {
    postcssPlugin: "kestrel-prose-without-escape",
    Rule(rule) {
      if (rule.selector.includes("not-prose")) rule.selector = rule.selector.replace(ESCAPE, "");
    },
  };
}
proseWithoutEscape.postcss = true;
