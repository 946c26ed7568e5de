import type { Root } from "mdast";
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

/** Top-level block sources of a text, each from the start of its first line
 * to its end, with the syntax tree of each (a root holding that block). */
export function topLevelBlocks(text: string): { blocks: string[]; trees: Root[]; lastStart: number } {
  const tree = parser.parse(text);
  const blocks: string[] = [];
  const trees: Root[] = [];
  let lastStart = 0;
  for (const node of tree.children) {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (start === undefined || end === undefined) continue;
    lastStart = lineStart(text, start);
    blocks.push(text.slice(lastStart, end));
    trees.push({ type: "root", children: [node] });
  }
  return { blocks, trees, lastStart };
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

/** Keeps the closed blocks of a text that grows at its end, so each update
 * parses only the open last block and what was added. */
export class BlockSplitter {
  private text = "";
  private frozen: string[] = [];
  private frozenEnd = 0;
  private whole = false;
  private lastBlocks: string[] = [];

  update(text: string): Split {
    if (!text.startsWith(this.text) || text.length < this.frozenEnd) this.restart();
    const added = text.slice(this.text.length);
    // A definition line can only start at a line start; look at the added text
    // together with the line it continues.
    const from = lineStart(text, this.text.length);
    if (!this.whole && DEFINITION.test(text.slice(from, this.text.length + added.length))) this.whole = true;
    this.text = text;
    if (this.whole) return { blocks: null, trees: [] };

    const tail = text.slice(this.frozenEnd);
    const { blocks, trees, lastStart } = topLevelBlocks(tail);
    const before = this.frozen.length;
    if (blocks.length > 1) {
      this.frozen = this.frozen.concat(blocks.slice(0, -1));
      this.frozenEnd += lastStart;
    }
    this.lastBlocks = blocks.length > 0 ? [blocks[blocks.length - 1]] : [];
    const all = this.frozen.concat(this.lastBlocks);
    const allTrees = new Array<TreeHolder | undefined>(before).concat(trees.map((tree) => ({ tree })));
    return { blocks: all, trees: allTrees };
  }

  private restart(): void {
    this.text = "";
    this.frozen = [];
    this.frozenEnd = 0;
    this.whole = false;
    this.lastBlocks = [];
  }
}
