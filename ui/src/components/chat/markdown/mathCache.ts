import type { Element, ElementContent, Parents, Root } from "hast";
import type { VFile } from "vfile";

// Keeps what rehype-katex made of recent formulas. A streamed reply draws its
// open paragraph again for every piece, and with it every formula in it:
// KaTeX's rendering and the parse of its HTML cost 1–5 ms a formula, again
// and again for the same source. `mathCacheBefore` runs before rehype-katex:
// a formula met before is replaced by a copy of its drawing; one not met yet
// is wrapped in a marker element. rehype-katex draws what is left (the marker
// becomes its parent), and `mathCacheAfter` keeps each new drawing and
// removes the markers. Only formulas whose element holds plain text are
// kept, so the key is exactly the text rehype-katex draws.

/** How many drawings are kept. */
export const LIMIT = 128;
const MARKER = "kestrel-math";
const cache = new Map<string, ElementContent[]>();

interface Pending {
  key: string;
  marker: Element;
  parent: Parents;
  /** A later copy of a formula met earlier in the same text: left empty
   * for rehype-katex and filled with the first one's drawing. */
  repeat: boolean;
}

function classesOf(node: Element): unknown[] {
  return Array.isArray(node.properties.className) ? node.properties.className : [];
}

function plainText(node: Element): string | null {
  let text = "";
  for (const child of node.children) {
    if (child.type !== "text") return null;
    text += child.value;
  }
  return text;
}

/** The cache key of a formula element, as rehype-katex would draw it, or null
 * for elements that are not formulas or not plain text. `pre > code` with
 * `language-math` is drawn in display mode in the place of the `pre`. */
function formulaKey(node: Element): string | null {
  if (node.tagName === "pre") {
    const code = node.children.length === 1 ? node.children[0] : undefined;
    if (!code || code.type !== "element" || code.tagName !== "code" || !classesOf(code).includes("language-math")) return null;
    const text = plainText(code);
    return text === null ? null : "D" + text;
  }
  const classes = classesOf(node);
  const math = classes.includes("language-math") || classes.includes("math-display") || classes.includes("math-inline");
  if (!math) return null;
  const text = plainText(node);
  return text === null ? null : (classes.includes("math-display") ? "D" : "I") + text;
}

const copy = (nodes: ElementContent[]): ElementContent[] => structuredClone(nodes);

function pendingOf(file: VFile): Pending[] {
  return ((file.data as { kestrelMath?: Pending[] }).kestrelMath ??= []);
}

export function mathCacheBefore() {
  return (tree: Root, file: VFile) => {
    const pending = pendingOf(file);
    const walk = (parent: Parents) => {
      for (let i = 0; i < parent.children.length; i++) {
        const node = parent.children[i];
        if (node.type !== "element") continue;
        const key = formulaKey(node);
        if (key === null) {
          // A math fence whose `pre` holds more than its `code` is left to
          // rehype-katex alone (it draws the `pre` in display mode).
          if (!(node.tagName === "pre" && node.children.some((c) => c.type === "element" && classesOf(c).includes("language-math")))) walk(node);
          continue;
        }
        const hit = cache.get(key);
        if (hit) {
          // Most recently used last.
          cache.delete(key);
          cache.set(key, hit);
          const drawn = copy(hit);
          (parent.children as ElementContent[]).splice(i, 1, ...drawn);
          i += drawn.length - 1;
        } else {
          const repeat = pending.some((p) => p.key === key);
          const marker: Element = { type: "element", tagName: MARKER, properties: {}, children: repeat ? [] : [node] };
          parent.children[i] = marker;
          pending.push({ key, marker, parent, repeat });
        }
      }
    };
    walk(tree);
  };
}

export function mathCacheAfter() {
  return (_tree: Root, file: VFile) => {
    const pending = pendingOf(file);
    // Drawings made in this pass, for the repeats: a text with more new
    // formulas than the cache holds evicts its own first ones before their
    // repeats are filled.
    const made = new Map<string, ElementContent[]>();
    for (const { key, marker, parent, repeat } of pending) {
      let drawn = marker.children;
      if (repeat) {
        drawn = copy(made.get(key) ?? []);
      } else {
        made.set(key, drawn);
        cache.set(key, copy(drawn));
        if (cache.size > LIMIT) cache.delete(cache.keys().next().value!);
      }
      const at = parent.children.indexOf(marker);
      if (at >= 0) (parent.children as ElementContent[]).splice(at, 1, ...drawn);
    }
    pending.length = 0;
  };
}

/** Forgets every kept drawing (for tests). */
export function clearMathCache(): void {
  cache.clear();
}
