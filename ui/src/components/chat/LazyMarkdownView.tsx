import { memo, useEffect, useState } from "react";
import { fetchStack, load, ready } from "virtual:kestrel-markdown";

// The Markdown stack (parser, KaTeX and its stylesheet, Prism) is a script of
// its own: fetched once the page has started (`preloadMarkdown`) and run when
// the first message is drawn, so the window shows sooner and an idle page
// holds less memory.

type Stack = typeof import("./markdown/stack");

/** Fetches the stack's script without running it. */
export function preloadMarkdown(): void {
  fetchStack().catch((err: unknown) => console.error("Markdown stack:", err));
}

/** The stack once its script has arrived (run on first use), and a redraw
 * when it arrives later. */
function useStack(): Stack | undefined {
  const stack = load() as Stack | undefined;
  const [, setArrived] = useState(false);
  useEffect(() => {
    if (stack) return;
    let live = true;
    ready().then(
      () => {
        if (live) setArrived(true);
      },
      (err: unknown) => console.error("Markdown stack:", err),
    );
    return () => {
      live = false;
    };
  }, [stack]);
  return stack;
}

/** `MarkdownView`, loaded on first use. Until the stack's script has arrived
 * (a message drawn right at start-up) the text shows as it stands. */
export const MarkdownView = memo(function LazyMarkdownView({ text, from }: { text: string; from?: "model" | "user" }) {
  const s = useStack();
  if (!s) return <div className="whitespace-pre-wrap break-words">{text}</div>;
  return <s.MarkdownView text={text} from={from} />;
});
