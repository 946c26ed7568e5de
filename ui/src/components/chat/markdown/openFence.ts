import type { Code } from "mdast";
import type { Extension as FromMarkdownExtension } from "mdast-util-from-markdown";
import type { Processor } from "unified";

// A fenced code block whose closing fence has not come yet (the reply is still
// streaming it) is marked `data-open` on its `code` element, and drawn as
// plain text: highlighting it again for every piece costs time that grows with
// the block, and the highlighting of its last line may still change. Once the
// fence closes, the block is highlighted once. A text drawn whole marks the
// same blocks as the same text drawn block by block.

const fences: FromMarkdownExtension = {
  enter: {
    // The opening fence and, when there is one, the closing fence.
    codeFencedFenceSequence() {
      // Above the block, the parser may hold a buffer for its text.
      let at = this.stack.length - 1;
      while (at >= 0 && this.stack[at].type !== "code") at--;
      if (at < 0) return;
      const node = this.stack[at] as Code;
      const data = (node.data ??= {});
      const properties = { ...data.hProperties };
      if ("dataOpen" in properties) delete properties.dataOpen;
      else properties.dataOpen = true;
      data.hProperties = properties;
    },
  },
};

/** remark plugin: marks fenced code blocks that have no closing fence. */
export function remarkOpenFence(this: Processor): void {
  const data = this.data();
  (data.fromMarkdownExtensions ??= []).push(fences);
}
