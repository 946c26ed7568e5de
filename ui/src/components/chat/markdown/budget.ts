import type { Processor } from "unified";
import type { Construct, Extension, State } from "micromark-util-types";
import type { Root as MdastRoot } from "mdast";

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

/** Parses `source` with `parse` within the budget: throws `OverBudget` when
 * its brackets nest too deep, when the parse takes too long, or when it
 * runs out of stack. */
export function parseWithinBudget<T>(source: string, parse: (source: string) => T): T {
  if (bracketDepth(source) > MAX_DEPTH) throw new OverBudget("nesting");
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
