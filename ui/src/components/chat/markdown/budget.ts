import type { Processor } from "unified";
import type { Construct, Extension, State } from "micromark-util-types";
import type { Root as MdastRoot } from "mdast";
import type { Element as HastElement, Root as HastRoot } from "hast";

// A budget for parsing one Markdown source: how long the parse may take and
// how deep its syntax tree may nest. Some texts (hostile ones, never an
// ordinary reply) take the parser seconds or minutes, or nest so deep that
// the steps after it run out of stack; such a source is drawn as plain text
// instead, and the page stays responsive.
//
// The parser cannot be interrupted from outside, so it looks at the clock
// itself: a construct tried at every character of every kind of content
// (blocks, inline text, strings) never matches, and throws once the parse is
// over its time. The clock is read once every `CHECK_EVERY` tries.

/** Time one parse may take, in milliseconds: this much, and more for every
 * kilobyte (about five times what ordinary text takes). */
export const PARSE_BUDGET_MS = 250;
export const PARSE_BUDGET_MS_PER_KB = 20;
/** Nesting levels of a syntax tree that is still drawn. */
export const MAX_DEPTH = 64;
const CHECK_EVERY = 32;

/** The parse went over its budget. */
export class OverBudget extends Error {
  constructor(what: string) {
    super(`Markdown ${what} over budget`);
  }
}

let clock: () => number = () => performance.now();
let deadline = Infinity;
let tries = 0;

/** Replaces the clock (for tests); returns the one it replaced. */
export function setBudgetClock(next: () => number): () => number {
  const last = clock;
  clock = next;
  return last;
}

function check(this: unknown, _effects: unknown, _ok: State, nok: State): State {
  if (deadline !== Infinity && ++tries % CHECK_EVERY === 0 && clock() > deadline) throw new OverBudget("parse");
  return nok;
}

const budgetCheck: Construct = { name: "budgetCheck", tokenize: check as Construct["tokenize"], partial: true };

/** micromark extension: the clock check, tried first at every character. */
const budgetSyntax: Extension = {
  document: { null: [budgetCheck] },
  flow: { null: [budgetCheck] },
  text: { null: [budgetCheck] },
  string: { null: [budgetCheck] },
};

/** remark plugin adding the clock check to the parser. */
export function remarkBudget(this: Processor): void {
  const data = this.data();
  (data.micromarkExtensions ??= []).push(budgetSyntax);
}

/** The time budget of a parse of `chars` characters, in milliseconds. */
export function budgetFor(chars: number): number {
  return PARSE_BUDGET_MS + (PARSE_BUDGET_MS_PER_KB * chars) / 1024;
}

/** Runs `parse` within the time budget; throws `OverBudget` past it. Nested
 * calls run within the outer budget. */
export function withinBudget<T>(parse: () => T, ms: number): T {
  if (deadline !== Infinity) return parse();
  deadline = clock() + ms;
  tries = 0;
  try {
    return parse();
  } finally {
    deadline = Infinity;
  }
}

/** How deep brackets nest in a source ("[" opens, "]" closes, "\" escapes
 * the next character). Links and images nest as their brackets do, and the
 * parser's steps after tokenizing take time in the square of that nesting
 * (images in image descriptions, 3,000 deep: seconds), so a source nested
 * past the limit is not parsed at all. Brackets in code count too: a false
 * count only costs that text its formatting. */
export function bracketDepth(source: string): number {
  let depth = 0;
  let deepest = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source.charCodeAt(i);
    if (c === 92) i++;
    else if (c === 91 && ++depth > deepest) deepest = depth;
    else if (c === 93 && depth > 0) depth--;
  }
  return deepest;
}

/** Lines of a source past which short lines are not parsed (see
 * `tooManyShortLines`). */
export const MAX_SHORT_LINES = 10_000;
/** Average length of a line, line break included, below which a source's
 * lines count as short. */
const SHORT_LINE = 8;

/** Whether a source holds more than `MAX_SHORT_LINES` lines, most of them
 * short. The parser spends about 20 microseconds on a line whatever it
 * holds, ten times what prose costs for each of its characters: 100,000
 * lines of one letter took 2 s to parse and, as one paragraph of 200,000
 * nodes, overflowed the stack in the step that turns its line breaks into
 * breaks. Ordinary text of that many lines has longer ones (a code listing,
 * a table). */
export function tooManyShortLines(source: string): boolean {
  if (source.length >= MAX_SHORT_LINES * SHORT_LINE) return false;
  let lines = 0;
  for (let at = source.indexOf("\n"); at >= 0; at = source.indexOf("\n", at + 1)) if (++lines > MAX_SHORT_LINES) return true;
  return false;
}

/** Parses `source` with `parse` within the budget: throws `OverBudget` when
 * its brackets nest too deep, when it holds too many short lines, when the
 * parse takes too long, or when it runs out of stack. */
export function parseWithinBudget<T>(source: string, parse: (source: string) => T): T {
  if (bracketDepth(source) > MAX_DEPTH) throw new OverBudget("nesting");
  if (tooManyShortLines(source)) throw new OverBudget("size");
  try {
    return withinBudget(() => parse(source), budgetFor(source.length));
  } catch (e) {
    if (e instanceof RangeError) throw new OverBudget("nesting");
    throw e;
  }
}

/** How deep a syntax tree nests (the root is level 0), counted without
 * recursion: a tree too deep for the stack is counted too. Stops counting
 * past `limit`. */
export function treeDepth(root: MdastRoot, limit = MAX_DEPTH): number {
  let deepest = 0;
  const stack: [{ children?: unknown[] }, number][] = [[root, 0]];
  while (stack.length > 0) {
    const [node, depth] = stack.pop()!;
    if (depth > deepest) deepest = depth;
    if (deepest > limit) return deepest;
    if (node.children) for (const child of node.children) stack.push([child as { children?: unknown[] }, depth + 1]);
  }
  return deepest;
}

/** Whether a source's tree is drawn, or the source shown as plain text. */
export function overDeep(root: MdastRoot): boolean {
  return treeDepth(root) > MAX_DEPTH;
}

/** How deep a formula nests: braces, \left ... \right and \begin ...
 * \end open and close a level (a backslash escapes the next character). */
export function formulaDepth(tex: string): number {
  let depth = 0;
  let deepest = 0;
  for (let i = 0; i < tex.length; i++) {
    const c = tex.charCodeAt(i);
    let step = 0;
    if (c === 123) step = 1;
    else if (c === 125) step = -1;
    else if (c === 92) {
      let name = i + 1;
      while (name < tex.length && /[a-zA-Z]/.test(tex[name])) name++;
      const command = tex.slice(i + 1, name);
      if (command === "left" || command === "begin") step = 1;
      else if (command === "right" || command === "end") step = -1;
      i = Math.max(i + 1, name - 1);
    }
    depth = Math.max(0, depth + step);
    if (depth > deepest) deepest = depth;
  }
  return deepest;
}

/** Nesting levels of a formula that is still drawn. KaTeX draws fractions
 * nested 22 deep in their numerators in a few milliseconds (its parse takes
 * one), and the window then spent 22 s laying out the MathML copy KaTeX
 * puts beside its HTML for screen readers (the HTML itself: 8 ms), twice as
 * long for every level more; at 12 levels it takes a few milliseconds.
 * Nested 1,000 deep, the drawing held 23,000 elements. Continued fractions
 * and the like in ordinary replies nest a handful of levels. */
export const MAX_FORMULA_DEPTH = 12;

function formulaText(node: HastElement): string | null {
  const classes = Array.isArray(node.properties.className) ? node.properties.className : [];
  if (!classes.includes("language-math") && !classes.includes("math-display") && !classes.includes("math-inline")) return null;
  let text = "";
  for (const child of node.children) if (child.type === "text") text += child.value;
  return text;
}

/** rehype plugin run before the formulas are drawn: a formula nested past
 * `MAX_FORMULA_DEPTH` throws `OverBudget`, and its block is drawn as plain
 * text. */
export function rehypeFormulaBudget() {
  return (tree: HastRoot) => {
    const stack: (HastRoot | HastElement)[] = [tree];
    while (stack.length > 0) {
      const node = stack.pop()!;
      for (const child of node.children) {
        if (child.type !== "element") continue;
        const tex = formulaText(child);
        if (tex !== null && formulaDepth(tex) > MAX_FORMULA_DEPTH) throw new OverBudget("formula");
        stack.push(child);
      }
    }
  };
}
