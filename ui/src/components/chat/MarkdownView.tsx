import { Fragment, memo, useMemo, useRef } from "react";
import { BlockSplitter, type TreeHolder } from "./markdown/blocks";
import { renderMarkdown, renderTree, type TextSource } from "./markdown/render";

const PROSE =
  "kestrel-prose prose prose-sm dark:prose-invert min-w-full max-w-none break-words text-gray-600 prose-p:leading-relaxed prose-pre:p-0 prose-pre:max-w-[98%] xl:prose-pre:max-w-[75%] prose-pre:whitespace-pre-wrap";

/** Draws one Markdown source; redrawn only when the source changes. `parsed`,
 * when it still holds a tree, is that source already parsed: the tree is
 * taken and spares a parse. */
export const MarkdownBlock = memo(
  function MarkdownBlock({ source, parsed, from = "model" }: { source: string; parsed?: TreeHolder; from?: TextSource }) {
    return useMemo(() => {
      const tree = parsed?.tree;
      // eslint-disable-next-line react-hooks/immutability -- the holder hands its tree over once: emptied when taken
      if (parsed) parsed.tree = undefined;
      return tree ? renderTree(tree, from) : renderMarkdown(source, from);
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the tree is the source parsed
    }, [source, from]);
  },
  (a, b) => a.source === b.source && a.from === b.from,
);

/** Closed blocks are drawn in runs of this many. A run whose blocks are all
 * closed keeps its array, so a redraw passes over it with one comparison
 * instead of one per block: the cost of a streamed piece does not grow with
 * the number of blocks above it. */
export const RUN_LENGTH = 32;

/** Blocks `first`... of a split text; redrawn only when its array changes. */
const BlockRun = memo(
  function BlockRun({ blocks, trees, first, from }: { blocks: string[]; trees: (TreeHolder | undefined)[]; first: number; from: TextSource }) {
    return (
      <>
        {blocks.map((b, i) => (
          <Fragment key={i}>
            {first + i > 0 ? "\n" : null}
            <MarkdownBlock source={b} parsed={trees[first + i]} from={from} />
          </Fragment>
        ))}
      </>
    );
  },
  (a, b) => a.blocks === b.blocks && a.first === b.first && a.from === b.from,
);

function sameRun(run: string[] | undefined, blocks: string[], first: number): run is string[] {
  if (!run || run.length !== RUN_LENGTH) return false;
  for (let i = 0; i < RUN_LENGTH; i++) if (run[i] !== blocks[first + i]) return false;
  return true;
}

/** Draws a text that may grow at its end block by block: closed blocks keep
 * their drawing, only the last block is drawn again. The DOM equals that of
 * drawing the whole text at once. */
export function SplitMarkdown({ text, from = "model" }: { text: string; from?: TextSource }) {
  const state = useRef<{ splitter: BlockSplitter; runs: string[][] } | null>(null);
  if (!state.current) state.current = { splitter: new BlockSplitter(), runs: [] };
  const { splitter, runs } = state.current;
  const split = useMemo(() => splitter.update(text), [splitter, text]);
  if (split.blocks === null) return <MarkdownBlock source={text} from={from} />;
  const blocks = split.blocks;
  const closed = blocks.length - 1;
  const drawn = [];
  for (let first = 0, k = 0; first < blocks.length; first += RUN_LENGTH, k++) {
    let run = runs[k];
    if (!sameRun(run, blocks, first)) {
      run = blocks.slice(first, first + RUN_LENGTH);
      // Only a full run of closed blocks never changes again.
      runs[k] = run.length === RUN_LENGTH && first + RUN_LENGTH <= closed ? run : [];
    }
    drawn.push(<BlockRun key={k} blocks={run} trees={split.trees} first={first} from={from} />);
  }
  return <>{drawn}</>;
}

/** `MarkdownView`: the prose view of a prompt or a reply. `from` says whose
 * text it is: only the user's own prompts may show files of the local disk. */
export const MarkdownView = memo(function MarkdownView({ text, from = "model" }: { text: string; from?: TextSource }) {
  return (
    <div className={PROSE}>
      <SplitMarkdown text={text} from={from} />
    </div>
  );
});
