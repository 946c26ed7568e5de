import type { Root, RootContent } from "mdast";
import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { remarkLinearAttention } from "./attention";
import { remarkOpenFence } from "./openFence";

// Splits a growing Markdown text into its top-level blocks, so that a reply
// that streams in is drawn block by block: every block but the last is
// closed (CommonMark never reopens a closed block) and its drawing can be
// kept, while only the last, still open block is drawn again.
//
// The split is exact only when no block depends on another. Link reference
// definitions and footnote definitions do (they act on the whole document),
// so a text holding one is drawn whole.

const parser = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkLinearAttention).use(remarkOpenFence);

// A line that may open a link or footnote definition: "[label]:" after the
// line's container markers, blockquote ">" and list bullets or numbers, in
// any nesting and with any indentation (a list item's content can sit more
// than three spaces in). A false match only costs a whole drawing.
const DEFINITION = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t>]+)*\[[^\]\n]+\]:/m;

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
 * to its end, with the syntax tree of each (a root holding that block). When
 * the last block is a paragraph, `openParagraphNodes` is the number of nodes
 * of its syntax tree (else 0). */
export function topLevelBlocks(text: string): { blocks: string[]; trees: Root[]; lastStart: number; openParagraphNodes: number } {
  const tree = parser.parse(text);
  const blocks: string[] = [];
  const trees: Root[] = [];
  let lastStart = 0;
  let last: RootContent | undefined;
  for (const node of tree.children) {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start === undefined || end === undefined) continue;
    lastStart = lineStart(text, start);
    blocks.push(text.slice(lastStart, end));
    trees.push({ type: "root", children: [node] });
    last = node;
  }
  return { blocks, trees, lastStart, openParagraphNodes: last?.type === "paragraph" ? countNodes(last) : 0 };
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

/** Characters a tail is parsed in parts of (see `BlockSplitter.update`). */
export const PARSE_PART = 32 * 1024;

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

  update(text: string): Split {
    if (!text.startsWith(this.text) || text.length < this.frozenEnd) this.restart();
    const added = text.slice(this.text.length);
    // A definition line can only start at a line start; look at the added text
    // together with the line it continues.
    const from = lineStart(text, this.text.length);
    if (!this.whole && DEFINITION.test(text.slice(from, this.text.length + added.length))) this.whole = true;
    this.text = text;
    this.paragraphChars = 0;
    this.paragraphNodes = 0;
    this.lastLineSettled = false;
    this.checked = "";
    if (this.whole) return { blocks: null, trees: [] };

    let tail = ownCopy(text.slice(this.frozenEnd));
    const before = this.frozen.length;
    const parsed: Root[] = [];
    // A long tail (a reply drawn at once, or many pieces in one frame) is
    // parsed in parts, as if it had streamed in: micromark holds the events
    // of all it parses at once (some hundred bytes for each character), so a
    // megabyte parsed in one go held hundreds of megabytes for a moment. Any
    // beginning of a text splits into the same closed blocks as the text.
    for (let size = this.partSize; ;) {
      const lineEnd = tail.length > size ? tail.indexOf("\n", size) : -1;
      const part = lineEnd < 0 ? tail : tail.slice(0, lineEnd + 1);
      const { blocks, trees, lastStart, openParagraphNodes } = topLevelBlocks(part);
      if (part === tail) {
        for (let i = 0; i < blocks.length - 1; i++) this.frozen.push(blocks[i]);
        for (const tree of trees) parsed.push(tree);
        if (blocks.length > 1) this.frozenEnd += lastStart;
        this.lastBlocks = blocks.length > 0 ? [blocks[blocks.length - 1]] : [];
        if (openParagraphNodes > 0) {
          this.paragraphChars = text.length - this.frozenEnd;
          this.paragraphNodes = openParagraphNodes;
          this.lastLine = lineStart(text, text.length);
          this.lastLineSettled = this.lastLine >= this.frozenEnd && settledParagraphLine(text.slice(this.lastLine));
        }
        break;
      }
      if (blocks.length > 1) {
        // Its blocks but the last are closed; go on from the last.
        for (let i = 0; i < blocks.length - 1; i++) {
          this.frozen.push(blocks[i]);
          parsed.push(trees[i]);
        }
        this.frozenEnd += lastStart;
        tail = tail.slice(lastStart);
        size = this.partSize;
      } else {
        // One block longer than the part: a larger part.
        size *= 2;
      }
    }
    const all = this.frozen.concat(this.lastBlocks);
    const allTrees = new Array<TreeHolder | undefined>(before).concat(parsed.map((tree) => ({ tree })));
    return { blocks: all, trees: allTrees };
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
  }
}
