// Streaming cost: a long reply arriving in small pieces, drawn block by block
// (closed blocks kept) against drawn whole for every piece.
//   npx vitest bench --run src/components/chat/markdown/streaming.bench.tsx
import type React from "react";
import { bench, describe } from "vitest";
import { render } from "@testing-library/react";
import { MarkdownBlock, SplitMarkdown } from "../MarkdownView";
import { SHOWCASE } from "./showcase";

const REPLY = [SHOWCASE, SHOWCASE.replace(/^# .*$/m, "# Part two"), SHOWCASE.replace(/^# .*$/m, "# Part three")].join("\n");
const PIECE = 48;

function stream(draw: (text: string) => React.ReactElement) {
  const { rerender, unmount } = render(draw(""));
  for (let i = PIECE; i < REPLY.length + PIECE; i += PIECE) rerender(draw(REPLY.slice(0, i)));
  unmount();
}

describe(`reply of ${REPLY.length} characters in ${Math.ceil(REPLY.length / PIECE)} pieces`, () => {
  bench("block-split drawing", () => stream((t) => <SplitMarkdown text={t} />), { iterations: 2, warmupIterations: 0, warmupTime: 0, time: 0 });
  bench("whole drawing per piece", () => stream((t) => <MarkdownBlock source={t} />), { iterations: 2, warmupIterations: 0, warmupTime: 0, time: 0 });
});
