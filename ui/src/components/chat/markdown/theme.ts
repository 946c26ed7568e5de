import type { PrismTheme } from "prism-react-renderer";

const MARKUP = ["markup", "html", "xml", "svg", "mathml", "ssml", "atom", "rss"];

/** A dark theme in the colours of VS Code's default dark theme. */
export const codeTheme: PrismTheme = {
  plain: { color: "#d4d4d4", backgroundColor: "transparent" },
  styles: [
    { types: ["keyword", "boolean", "tag", "builtin", "constant", "important", "atrule"], style: { color: "#569cd6" } },
    { types: ["module", "control-flow"], style: { color: "#c586c0" } },
    { types: ["string", "char", "attr-value", "template-string", "url", "inserted"], style: { color: "#ce9178" } },
    { types: ["comment", "prolog", "doctype", "cdata"], style: { color: "#6a9955" } },
    { types: ["number", "unit", "hexcode"], style: { color: "#b5cea8" } },
    { types: ["function", "function-variable"], style: { color: "#dcdcaa" } },
    { types: ["class-name", "namespace", "maybe-class-name"], style: { color: "#4ec9b0" } },
    { types: ["variable", "property", "parameter", "attr-name", "property-access"], style: { color: "#9cdcfe" } },
    { types: ["regex"], style: { color: "#d16969" } },
    { types: ["deleted"], style: { color: "#ce9178" } },
    { types: ["punctuation"], languages: MARKUP, style: { color: "#808080" } },
    { types: ["bold"], style: { fontWeight: "bold" } },
    { types: ["italic"], style: { fontStyle: "italic" } },
  ],
};
