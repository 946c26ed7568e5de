import { Fragment, memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef, type ReactElement } from "react";
import { useTranslation } from "react-i18next";
import type { Root as MdastRoot } from "mdast";
import { BlockSplitter, type Split, type TreeHolder } from "./markdown/blocks";
import { OverBudget, overDeep, parseWithinBudget } from "./markdown/budget";
import { markdownProcessor, renderTree, type TextSource } from "./markdown/render";
import { capMarks } from "@/lib/marks";

const PROSE =
  "kestrel-prose prose prose-sm dark:prose-invert min-w-full max-w-none break-words text-gray-600 prose-p:leading-relaxed prose-pre:p-0 prose-pre:max-w-[98%] xl:prose-pre:max-w-[75%] prose-pre:whitespace-pre-wrap";

/** A source drawn as its plain text, with a notice saying so: one whose
 * parse went over its budget or whose syntax tree nests too deep. */
export function PlainBlock({ source }: { source: string }) {
  const { t } = useTranslation();
  return (
    <div className="not-prose" data-testid="plain-block">
      <div className="whitespace-pre-wrap break-words text-[14px] leading-relaxed">{source}</div>
      <div className="mt-1 text-xs text-gray-400" data-testid="render-failed">
        {t("partRenderFailed")}
      </div>
    </div>
  );
}

/** Draws a source, or its plain text when it goes over the budget. */
function drawWithinBudget(source: string, tree: MdastRoot | undefined, from: TextSource): { drawn: ReactElement; plain: boolean } {
  try {
    const mdast = tree ?? parseWithinBudget(source, (s) => markdownProcessor.parse(s));
    if (!overDeep(mdast)) return { drawn: renderTree(mdast, from), plain: false };
  } catch (e) {
    if (!(e instanceof OverBudget) && !(e instanceof RangeError)) throw e;
  }
  return { drawn: <PlainBlock source={source} />, plain: true };
}

/** Draws one Markdown source; redrawn only when the source changes. `parsed`,
 * when it still holds a tree, is that source already parsed: the tree is
 * taken and spares a parse. A source over the budget is drawn as plain text
 * (`plain` says it is, without trying), and `onPlain` told. */
export const MarkdownBlock = memo(
  function MarkdownBlock({
    source,
    parsed,
    from = "model",
    plain = false,
    onPlain,
  }: {
    source: string;
    parsed?: TreeHolder;
    from?: TextSource;
    plain?: boolean;
    onPlain?: () => void;
  }) {
    return useMemo(() => {
      if (plain) return <PlainBlock source={source} />;
      const tree = parsed?.tree;
      // eslint-disable-next-line react-hooks/immutability -- the holder hands its tree over once: emptied when taken
      if (parsed) parsed.tree = undefined;
      const result = drawWithinBudget(source, tree, from);
      if (result.plain) onPlain?.();
      return result.drawn;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the tree is the source parsed
    }, [source, from, plain]);
  },
  (a, b) => a.source === b.source && a.from === b.from && a.plain === b.plain,
);

/** Closed blocks are drawn in runs of this many. A run whose blocks are all
 * closed keeps its array, so a redraw passes over it with one comparison
 * instead of one per block: the cost of a streamed piece does not grow with
 * the number of blocks above it. */
export const RUN_LENGTH = 32;

/** A block drawn anew (not updated from its last drawing) this many times. */
interface Renewed {
  at: number;
  times: number;
}

/** Blocks `first`... of a split text; redrawn only when its array changes.
 * The block `renewed.at` is drawn anew each time `renewed` changes. */
const BlockRun = memo(
  function BlockRun({
    blocks,
    trees,
    first,
    from,
    renewed,
    plainAt,
  }: {
    blocks: string[];
    trees: (TreeHolder | undefined)[];
    first: number;
    from: TextSource;
    renewed: Renewed | null;
    /** The block drawn as plain text (the rest of a text no longer parsed), or -1. */
    plainAt: number;
  }) {
    return (
      <>
        {blocks.map((b, i) => (
          <Fragment key={renewed?.at === first + i ? `${i}.${renewed.times}` : i}>
            {first + i > 0 ? "\n" : null}
            <MarkdownBlock source={b} parsed={trees[first + i]} from={from} plain={first + i === plainAt} />
          </Fragment>
        ))}
      </>
    );
  },
  (a, b) => a.blocks === b.blocks && a.first === b.first && a.from === b.from && a.renewed === b.renewed && a.plainAt === b.plainAt,
);

function sameRun(run: string[] | undefined, blocks: string[], first: number): run is string[] {
  if (!run || run.length !== RUN_LENGTH) return false;
  for (let i = 0; i < RUN_LENGTH; i++) if (run[i] !== blocks[first + i]) return false;
  return true;
}

// A streamed reply's open paragraph is drawn again for every piece, at a cost
// that grows with the paragraph: over a paragraph of tens of thousands of
// emphasis runs, or tens of kilobytes on one line (hostile text, never an
// ordinary reply), in the square of its length. Past these sizes, and while
// the reply is still streaming, such a paragraph is drawn again only once it
// has grown by a quarter and a rest of four times its last drawing's script
// time has passed (its drawing then takes at most about half of the main
// thread, and over the reply a few times one drawing of it), and as soon as
// the reply is finished, or no piece has come for CATCH_UP_MS. In between the
// view shows the text as it was at its last drawing, exactly as drawn then.
// When it is drawn again it is drawn anew: React's update of a drawing made
// from an earlier text of such a paragraph (whose emphasis may pair up quite
// differently) cost far more than a new drawing (a paragraph of 31,000
// strong runs: 7.5 s in React's commit, against 0.1 s drawn anew; the parse
// and the layout alike).
// Pieces that add no line are then not parsed either (see
// `BlockSplitter.continuesParagraph`), so a piece costs nothing that grows
// with the paragraph.

/** Syntax-tree nodes of an open paragraph past which its drawing may wait. */
export const HUGE_PARAGRAPH_NODES = 2000;
/** Characters of an open paragraph past which its drawing may wait. */
export const HUGE_PARAGRAPH_CHARS = 32 * 1024;
/** Growth, as a part of its size, before such a paragraph is drawn again. */
export const REDRAW_GROWTH = 0.25;
/** Rest before such a paragraph is drawn again, in its last drawing's script
 * times. */
export const REDRAW_REST = 4;
/** A paragraph left waiting is drawn after this long without a new piece. */
export const CATCH_UP_MS = 400;

interface SplitState {
  splitter: BlockSplitter;
  runs: string[][];
  /** The text of the last drawing, its split, and whether it was the split
   * of an earlier text (a huge paragraph left waiting). */
  text: string;
  split: Split | null;
  waiting: boolean;
  /** Length of the text last split, when that drawing started and ended,
   * and its script time (parse, elements, React's commit). */
  splitChars: number;
  started: number;
  drawnAt: number;
  cost: number;
  catchUps: number;
  renewed: Renewed | null;
  /** A text drawn whole that went over the budget: it and the texts that
   * continue it are drawn as plain text without trying again. */
  plainWhole: string | null;
}

function mayWait(s: SplitState, text: string, now: number): boolean {
  const open = s.splitter.openParagraph();
  if (!open || (open.nodes <= HUGE_PARAGRAPH_NODES && open.chars <= HUGE_PARAGRAPH_CHARS)) return false;
  if (!s.splitter.continuesParagraph(text)) return false;
  const due = text.length - s.splitChars >= open.chars * REDRAW_GROWTH && now - s.drawnAt >= REDRAW_REST * s.cost;
  return !due;
}

/** Draws a text that may grow at its end block by block: closed blocks keep
 * their drawing, only the last block is drawn again. The DOM equals that of
 * drawing the whole text at once. `live` says the text is a reply still
 * streaming: only then may a huge open paragraph wait (see above). */
export function SplitMarkdown({ text, from = "model", live = false }: { text: string; from?: TextSource; live?: boolean }) {
  const state = useRef<SplitState | null>(null);
  if (!state.current) {
    state.current = {
      splitter: new BlockSplitter(),
      runs: [],
      text: "",
      split: null,
      waiting: false,
      splitChars: 0,
      started: 0,
      drawnAt: 0,
      cost: 0,
      catchUps: 0,
      renewed: null,
      plainWhole: null,
    };
  }
  const [catchUps, catchUp] = useReducer((n: number) => n + 1, 0);
  const s = state.current;
  const { splitter, runs } = s;
  const split = useMemo(() => {
    const caughtUp = catchUps !== s.catchUps;
    s.catchUps = catchUps;
    if (s.split && text === s.text && !s.waiting) return s.split;
    const now = performance.now();
    if (s.split && live && !caughtUp && mayWait(s, text, now)) {
      s.text = text;
      s.waiting = true;
      return s.split;
    }
    s.started = now;
    s.text = text;
    // The paragraph that waited (the open block of the last split) is drawn anew.
    if (s.waiting && s.split?.blocks) s.renewed = { at: s.split.blocks.length - 1, times: (s.renewed?.times ?? 0) + 1 };
    s.waiting = false;
    s.splitChars = text.length;
    s.split = splitter.update(text);
    return s.split;
  }, [s, splitter, text, live, catchUps]);
  useLayoutEffect(() => {
    // Measured after the commit of a drawing that split the text.
    if (s.started === 0) return;
    s.drawnAt = performance.now();
    s.cost = s.drawnAt - s.started;
    s.started = 0;
  });
  const waiting = s.waiting;
  useEffect(() => {
    if (!waiting) return;
    const timer = setTimeout(catchUp, CATCH_UP_MS);
    return () => clearTimeout(timer);
  }, [waiting, text]);
  if (split.blocks === null) {
    if (s.plainWhole !== null && !text.startsWith(s.plainWhole)) s.plainWhole = null;
    return (
      <MarkdownBlock
        source={text}
        from={from}
        plain={s.plainWhole !== null}
        onPlain={() => {
          s.plainWhole = text;
        }}
      />
    );
  }
  const plainAt = split.plainLast ? split.blocks.length - 1 : -1;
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
    const renewed = s.renewed && s.renewed.at >= first && s.renewed.at < first + RUN_LENGTH ? s.renewed : null;
    drawn.push(<BlockRun key={k} blocks={run} trees={split.trees} first={first} from={from} renewed={renewed} plainAt={plainAt} />);
  }
  return <>{drawn}</>;
}

/** `MarkdownView`: the prose view of a prompt or a reply. `from` says whose
 * text it is: only the user's own prompts may show files of the local disk.
 * `live`: a reply still streaming. */
export const MarkdownView = memo(function MarkdownView({ text, from = "model", live = false }: { text: string; from?: TextSource; live?: boolean }) {
  return (
    <div className={PROSE}>
      <SplitMarkdown text={capMarks(text)} from={from} live={live} />
    </div>
  );
});
