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

/** Views drawn as plain text, waiting for the stack. */
const waiting = new Set<() => void>();

/** The stack once its script has arrived (run on first use), and a redraw
 * when it arrives later. A failed fetch is tried again by the next view that
 * comes up (the next message); its arrival redraws every view still
 * waiting. */
function useStack(): Stack | undefined {
  const stack = load() as Stack | undefined;
  const [, setArrivals] = useState(0);
  useEffect(() => {
    if (stack) return;
    const wake = () => setArrivals((n) => n + 1);
    waiting.add(wake);
    ready().then(
      () => waiting.forEach((w) => w()),
      (err: unknown) => console.error("Markdown stack:", err),
    );
    return () => {
      waiting.delete(wake);
    };
  }, [stack]);
  return stack;
}

/** `LazyMarkdownView`: `MarkdownView`, loaded on first use. Until the stack's script has arrived
 * (a message drawn right at start-up) the text shows as it stands. `live`: a
 * reply still streaming. */
export const LazyMarkdownView = memo(function LazyMarkdownView({ text, from, live }: { text: string; from?: "model" | "user"; live?: boolean }) {
  const s = useStack();
  if (!s) return <div className="whitespace-pre-wrap break-words">{text}</div>;
  return <s.MarkdownView text={text} from={from} live={live} />;
});
