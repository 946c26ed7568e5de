import { Fragment, memo, useMemo, useRef } from "react";
import "katex/dist/katex.min.css";
import { BlockSplitter, type TreeHolder } from "./markdown/blocks";
import { renderMarkdown, renderTree } from "./markdown/render";

const PROSE =
  "kestrel-prose prose prose-sm min-w-full max-w-none break-words text-gray-600 prose-p:leading-relaxed prose-pre:p-0 prose-pre:max-w-[98%] xl:prose-pre:max-w-[75%] prose-pre:whitespace-pre-wrap";

/** Draws one Markdown source; redrawn only when the source changes. `parsed`,
 * when it still holds a tree, is that source already parsed: the tree is
 * taken and spares a parse. */
export const MarkdownBlock = memo(
  function MarkdownBlock({ source, parsed }: { source: string; parsed?: TreeHolder }) {
    return useMemo(() => {
      const tree = parsed?.tree;
      if (parsed) parsed.tree = undefined;
      return tree ? renderTree(tree) : renderMarkdown(source);
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the tree is the source parsed
    }, [source]);
  },
  (a, b) => a.source === b.source,
);

/** Draws a text that may grow at its end block by block: closed blocks keep
 * their drawing, only the last block is drawn again. The DOM equals that of
 * drawing the whole text at once. */
export function SplitMarkdown({ text }: { text: string }) {
  const splitter = useRef<BlockSplitter | null>(null);
  if (!splitter.current) splitter.current = new BlockSplitter();
  const split = useMemo(() => splitter.current!.update(text), [text]);
  if (split.blocks === null) return <MarkdownBlock source={text} />;
  return (
    <>
      {split.blocks.map((b, i) => (
        <Fragment key={i}>
          {i > 0 ? "\n" : null}
          <MarkdownBlock source={b} parsed={split.trees[i]} />
        </Fragment>
      ))}
    </>
  );
}

/** `MarkdownView`: the prose view of a prompt or a reply. */
export const MarkdownView = memo(function MarkdownView({ text }: { text: string }) {
  return (
    <div className={PROSE}>
      <SplitMarkdown text={text} />
    </div>
  );
});
