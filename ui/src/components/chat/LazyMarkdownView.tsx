import { memo } from "react";
import "katex/dist/katex.min.css";
import { load } from "virtual:kestrel-markdown";

// The Markdown stack (parser, KaTeX, Prism) is evaluated when the first
// message is drawn, not while the page starts: the window shows sooner and
// an idle page holds less memory.

type Stack = typeof import("./markdown/stack");

let stack: Stack | undefined;

function markdownStack(): Stack {
  stack ??= load() as Stack;
  return stack;
}

/** `MarkdownView`, loaded on first use. */
export const MarkdownView = memo(function LazyMarkdownView({ text }: { text: string }) {
  const View = markdownStack().MarkdownView;
  return <View text={text} />;
});
