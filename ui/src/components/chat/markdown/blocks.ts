import type { Root, RootContent } from "mdast";
import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { remarkLinearAttention } from "./attention";
import { remarkOpenFence } from "./openFence";
import { OverBudget, parseWithinBudget, remarkBudget } from "./budget";

// Splits a growing Markdown text into its top-level blocks, so that a reply
// that streams in is drawn block by block: every block but the last is
// closed (CommonMark never reopens a closed block) and its drawing can be
// kept, while only the last, still open block is drawn again.
//
// The split is exact only when no block depends on another. Link reference
// definitions and footnote definitions do (they act on the whole document),
// so a text holding one is drawn whole.

const parser = unified().use(remarkParse).use(remarkBudget).use(remarkGfm).use(remarkMath).use(remarkLinearAttention).use(remarkOpenFence);

// A line that may open a link or footnote definition: "[label]:" after the
// line's container markers, blockquote ">" and list bullets or numbers, in
// any nesting and with any indentation (a list item's content can sit more
// than three spaces in). A label holds up to 999 characters, escaped ones
// ("\]") and line breaks included, and no unescaped bracket. A false match
// only costs a whole drawing.
const DEFINITION = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t>]+)*\[(?:[^\\[\]]|\\[\s\S]){1,999}\]:/m;
/** How far before its end a definition's "]:" may be from its line start. */
const LABEL_REACH = 1001;

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf("\n", offset - 1) + 1;
}

/** `text` in storage of its own. In JavaScriptCore a slice shares the
 * storage of the string it is taken from, and keeps all of it alive. The
 * blocks of a streamed reply are slices of the text the update that closed
 * them parsed, and their syntax trees and the DOM text drawn from them slices
 * of those: had that text been a slice of the whole reply, every update's
 * copy of the whole reply would have stayed alive with them (a 1 MB reply
 * streamed in 350 drawings held 170 MB that way). Joining builds new
 * storage. */
export function ownCopy(text: string): string {
  return [text, ""].join("");
}

function countNodes(node: RootContent): number {
  let n = 1;
  if ("children" in node) for (const child of node.children) n += countNodes(child);
  return n;
}

/** Top-level block sources of a text, each from the start of its first line
 * (`starts`) to its end, with the syntax tree of each (a root holding that
 * block). When the last block is a paragraph, `openParagraphNodes` is the
 * number of nodes of its syntax tree (else 0). */
export function topLevelBlocks(text: string): {
  blocks: string[];
  trees: Root[];
  starts: number[];
  lastStart: number;
  openParagraphNodes: number;
} {
  const tree = parser.parse(text);
  const blocks: string[] = [];
  const trees: Root[] = [];
  const starts: number[] = [];
  let lastStart = 0;
  let last: RootContent | undefined;
  for (const node of tree.children) {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start === undefined || end === undefined) continue;
    lastStart = lineStart(text, start);
    starts.push(lastStart);
    blocks.push(text.slice(lastStart, end));
    trees.push({ type: "root", children: [node] });
    last = node;
  }
  return { blocks, trees, starts, lastStart, openParagraphNodes: last?.type === "paragraph" ? countNodes(last) : 0 };
}

export interface Split {
  /** The blocks, or null when the text must be drawn whole. */
  blocks: string[] | null;
  /** For the blocks parsed by this update, their syntax trees (the same
   * trees a parse of the block alone gives), so that drawing them needs no
   * second parse; undefined for blocks closed by earlier updates. Whoever
   * draws a tree takes it out of its holder (drawing changes it), so it is
   * neither used twice nor kept alive by the holder. */
  trees: (TreeHolder | undefined)[];
  /** The last block is the rest of the text from where a parse went over
   * its budget (see `budget.ts`): drawn as plain text, never parsed. */
  plainLast?: boolean;
}

export interface TreeHolder {
  tree: Root | undefined;
}

/** What may follow a line that continues an open paragraph, by the line's
 * first character (after at most three spaces): a letter or any character
 * not listed here never starts a block, and no later text on the same line
 * changes that. Lines starting with one of these need a closer look. */
const MAY_START_BLOCK = new Set("#>*+-_=|:`~<$[0123456789 \t");

/** Whether no text added to the end of `line` (a line that continues, or
 * begins, an open top-level paragraph) can make it start a block, end the
 * paragraph or turn it into something else: its start is decided. A line
 * whose start is not decided yet, or that this cannot tell, is "no". */
export function settledParagraphLine(line: string): boolean {
  let at = 0;
  while (at < 3 && line[at] === " ") at++;
  const first = line[at];
  if (first === undefined) return false;
  if (!MAY_START_BLOCK.has(first)) return true;
  const rest = line.slice(at);
  switch (first) {
    case "*":
    case "-":
    case "_":
      // A bullet ("* ", "- "), a thematic break ("***", "- - -", "___") or a
      // setext underline ("---"): decided once the marker is followed by
      // something other than a space and the line holds a character none of
      // those can.
      if (first !== "_" && (rest.length < 2 || rest[1] === " " || rest[1] === "\t")) return false;
      // "-" also begins table delimiter rows ("-|-", "--- | :--").
      return (first === "*" ? /[^* \t]/ : first === "_" ? /[^_ \t]/ : /[^\- \t|:]/).test(rest);
    case "+":
      // A bullet only.
      return rest.length >= 2 && rest[1] !== " " && rest[1] !== "\t";
    case "=":
      // A setext underline only.
      return /[^= \t]/.test(rest);
    case "#": {
      // An ATX heading: one to six "#" then a space, a tab or the line's end.
      const run = /^#+/.exec(rest)![0].length;
      return run > 6 || (run < rest.length && rest[run] !== " " && rest[run] !== "\t");
    }
    case "`":
    case "~": {
      // A fence needs three markers.
      const run = (first === "`" ? /^`+/ : /^~+/).exec(rest)![0].length;
      return run < 3 && run < rest.length;
    }
    case "$":
      // A math fence needs two dollars.
      return rest.length >= 2 && rest[1] !== "$";
    default:
      // Quotes, lists by number, table rows, HTML, definitions and indented
      // lines: left to the parser.
      return false;
  }
}

/** Where the line holding `at` ends, or -1 while it may still grow: the
 * index after its line ending. A line ending in a lone "\r" at the end of
 * the text is not ended yet (a "\n" may follow, and the two are one line
 * ending). */
function lineEndAfter(text: string, at: number): number {
  for (let i = at; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) return i + 1;
    if (c === 13) return i + 1 === text.length ? -1 : text.charCodeAt(i + 1) === 10 ? i + 2 : i + 1;
  }
  return -1;
}

/** Whether a blank line lies between `end` and `start` in `text`. */
function blankBetween(text: string, end: number, start: number): boolean {
  let lines = 0;
  for (let i = end; i < start; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10)) lines++;
  }
  return lines >= 2;
}

/** Whether block `prev` is closed by the block after it, whose first line
 * starts at `start` in `src`. Once that line has ended, and the line after
 * it too if there is one (it may make the first line a table's header, or
 * undo that), the block's extent is decided; until then more text may make
 * it go on with `prev` (a "2" that becomes "2." is the next item of a list;
 * a "<b" that becomes "<b>" is the next line of a list item's paragraph).
 * Past a blank line only a list goes on so, with a number that becomes an
 * item. */
function closedBy(src: string, prev: RootContent, start: number): boolean {
  const first = lineEndAfter(src, start);
  if (first >= 0 && (first === src.length || lineEndAfter(src, first) >= 0)) return true;
  if (!blankBetween(src, prev.position!.end.offset!, start)) return false;
  return prev.type !== "list" || !/^ {0,3}\d{1,9}$/.test(src.slice(start));
}

/** An indented code block. What micromark makes of one and of the block
 * after it depends on the block before it: "-" or "2. x" after it are
 * paragraph text, even past blank lines, unless an empty blockquote comes
 * right before the code, when they are list items; after a list and a line
 * of spaces, a line indented by spaces under one indented by a tab is a
 * code block of its own. */
function indentedCode(node: RootContent, source: string): boolean {
  return node.type === "code" && !/^ {0,3}(?:```|~~~)/.test(source);
}

/** Whether block `i` of a parse must be parsed again with the blocks after
 * it, rather than closed: an indented code block, a quote or list right
 * before one (see `indentedCode`; after any other block the code reads as
 * at the start of a text), and a paragraph before a table (a table's header
 * line may be read otherwise at the start of a text: "2)" there is a list
 * item, which cannot interrupt a paragraph). None of these keeps the block
 * before it open in turn, so paragraphs and code blocks in turn still
 * close. */
function keptOpen(blocks: string[], trees: Root[], i: number): boolean {
  const node = trees[i].children[0];
  if (indentedCode(node, blocks[i])) return true;
  if (i + 1 >= blocks.length) return false;
  const next = trees[i + 1].children[0];
  if (node.type === "blockquote" || node.type === "list") return indentedCode(next, blocks[i + 1]);
  return node.type === "paragraph" && next.type === "table";
}

/** Characters a tail is parsed in parts of (see `BlockSplitter.update`). */
export const PARSE_PART = 32 * 1024;
/** The shortest part tried again after a longer one went over its budget. */
const MIN_RETRY_PART = 64;

/** Keeps the closed blocks of a text that grows at its end, so each update
 * parses only the open last block and what was added. */
export class BlockSplitter {
  constructor(private readonly partSize = PARSE_PART) {}

  private text = "";
  private frozen: string[] = [];
  private frozenEnd = 0;
  private whole = false;
  private lastBlocks: string[] = [];
  // The open block, when it is a top-level paragraph: its length and the
  // nodes of its syntax tree, as of the last update.
  private paragraphChars = 0;
  private paragraphNodes = 0;
  // Where the text's last line starts, and whether it is a settled line of
  // the open paragraph (see `settledParagraphLine`).
  private lastLine = 0;
  private lastLineSettled = false;
  // The longest text `continuesParagraph` found no line ending in since the
  // last update.
  private checked = "";
  // Where the text stopped being parsed (a parse over its budget), or -1.
  private plainFrom = -1;

  update(text: string): Split {
    if (!text.startsWith(this.text) || text.length < this.frozenEnd) this.restart();
    const added = text.slice(this.text.length);
    // A definition can only start at a line start, and its label may go on
    // over lines: look at the added text together with the lines a label
    // ending in it may have started on.
    const from = lineStart(text, Math.max(0, this.text.length - LABEL_REACH));
    if (!this.whole && DEFINITION.test(text.slice(from, this.text.length + added.length))) this.whole = true;
    this.text = text;
    this.paragraphChars = 0;
    this.paragraphNodes = 0;
    this.lastLineSettled = false;
    this.checked = "";
    if (this.whole) return { blocks: null, trees: [] };
    if (this.plainFrom >= 0) return this.plainSplit(text, this.frozen.length, []);

    let tail = ownCopy(text.slice(this.frozenEnd));
    const before = this.frozen.length;
    const parsed: Root[] = [];
    // A long tail (a reply drawn at once, or many pieces in one frame) is
    // parsed in parts, as if it had streamed in: micromark holds the events
    // of all it parses at once (some hundred bytes for each character), so a
    // megabyte parsed in one go held hundreds of megabytes for a moment. Any
    // beginning of a text splits into the same closed blocks as the text.
    // A part whose parse goes over its budget (see `budget.ts`) is tried
    // again shorter, cut anywhere, to close the blocks before the one at
    // fault: what a beginning cut inside a line closes is closed in the text
    // too, by the rule for the text's end (see `closedBy`). No part reaching
    // the end of one that failed is tried again. When a short part fails, or
    // closes nothing, the rest of the text from there is not parsed again: it
    // is drawn as it is.
    let failedEnd = Infinity;
    for (let size = this.partSize; ;) {
      const retrying = failedEnd !== Infinity;
      const lineEnd = tail.length > size ? tail.indexOf("\n", size) : -1;
      const part = retrying ? tail.slice(0, size) : lineEnd < 0 ? tail : tail.slice(0, lineEnd + 1);
      const atEnd = part.length === tail.length;
      let parsedPart: ReturnType<typeof topLevelBlocks> | null = null;
      if (this.frozenEnd + part.length < failedEnd) {
        try {
          parsedPart = parseWithinBudget(part, topLevelBlocks);
        } catch (e) {
          if (!(e instanceof OverBudget)) throw e;
          failedEnd = this.frozenEnd + part.length;
          size = Math.floor(part.length / 4);
          if (size >= MIN_RETRY_PART) continue;
        }
      }
      if (!parsedPart) return this.plainSplit(text, before, parsed);
      const { blocks, trees, starts, lastStart, openParagraphNodes } = parsedPart;
      const n = blocks.length;
      // Every block but the last is closed, but for those the blocks after
      // them still depend on (see `keptOpen`) and, at the text's end, the one
      // before the last while the last one's first line may still join it
      // (see `closedBy`). Those stay open and are parsed again with the last.
      let closed = Math.max(0, n - 1);
      if ((atEnd || retrying) && n > 1 && !closedBy(part, trees[n - 2].children[0], lastStart)) closed = n - 2;
      while (closed > 0 && keptOpen(blocks, trees, closed - 1)) closed--;
      if (atEnd) {
        const shift = this.frozenEnd;
        for (let i = 0; i < closed; i++) this.frozen.push(blocks[i]);
        for (const tree of trees) parsed.push(tree);
        if (closed > 0) this.frozenEnd += starts[closed];
        this.lastBlocks = blocks.slice(closed);
        if (openParagraphNodes > 0) {
          this.paragraphChars = text.length - (shift + lastStart);
          this.paragraphNodes = openParagraphNodes;
          this.lastLine = lineStart(text, text.length);
          this.lastLineSettled = this.lastLine >= shift + lastStart && settledParagraphLine(text.slice(this.lastLine));
        }
        break;
      }
      if (closed > 0) {
        // Go on from the first block not closed.
        for (let i = 0; i < closed; i++) {
          this.frozen.push(blocks[i]);
          parsed.push(trees[i]);
        }
        this.frozenEnd += starts[closed];
        tail = tail.slice(starts[closed]);
        // Short parts again until past the part that failed.
        if (this.frozenEnd >= failedEnd) {
          failedEnd = Infinity;
          size = this.partSize;
        }
      } else if (retrying) {
        return this.plainSplit(text, before, parsed);
      } else {
        // One block longer than the part: a larger part.
        size *= 2;
      }
    }
    const all = this.frozen.concat(this.lastBlocks);
    const allTrees = new Array<TreeHolder | undefined>(before).concat(parsed.map((tree) => ({ tree })));
    return { blocks: all, trees: allTrees };
  }

  /** The closed blocks, then the rest of the text as one plain block; trees
   * for the blocks `before`... parsed by this update. */
  private plainSplit(text: string, before: number, parsed: Root[]): Split {
    if (this.plainFrom < 0) this.plainFrom = this.frozenEnd;
    this.lastBlocks = [ownCopy(text.slice(this.plainFrom))];
    const trees = new Array<TreeHolder | undefined>(before).concat(parsed.map((tree) => ({ tree })));
    return { blocks: this.frozen.concat(this.lastBlocks), trees, plainLast: true };
  }

  /** The open block as of the last update, when it is a top-level paragraph:
   * its length and the number of nodes of its syntax tree; null otherwise. */
  openParagraph(): { chars: number; nodes: number } | null {
    return this.paragraphNodes > 0 ? { chars: this.paragraphChars, nodes: this.paragraphNodes } : null;
  }

  /** Whether `text` is the last update's text with more text on its last
   * line only, that line being a settled line of the open paragraph (so no
   * block starts or ends in what was added): its split is the last one's,
   * with the added text at the end of the open paragraph. Looks only at the
   * added text. */
  continuesParagraph(text: string): boolean {
    if (!this.lastLineSettled || text.length <= this.text.length) return false;
    // What an earlier call looked at is not looked at again.
    const known = this.checked.length > this.text.length && text.startsWith(this.checked);
    if (!known && !text.startsWith(this.text)) return false;
    // A line ending anywhere in the added text may start or end a block.
    for (let i = known ? this.checked.length : this.text.length; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 10 || c === 13) return false;
    }
    this.checked = text;
    return true;
  }

  private restart(): void {
    this.text = "";
    this.frozen = [];
    this.frozenEnd = 0;
    this.whole = false;
    this.lastBlocks = [];
    this.paragraphChars = 0;
    this.paragraphNodes = 0;
    this.lastLine = 0;
    this.lastLineSettled = false;
    this.checked = "";
    this.plainFrom = -1;
  }
}
