import type { Element, Nodes, Root, RootContent } from "hast";
import type { Root as MdastRoot } from "mdast";
import type { ReactElement } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { toJsxRuntime, type Components as JsxComponents } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import type { UrlTransform } from "react-markdown";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { markdownOptions, userUrlTransform } from "./options";
import { remarkBudget } from "./budget";

// Markdown to React elements through one processor built and frozen when the
// module loads. Building a processor (and its first parse, which assembles the
// parser's extension tables) costs several times the parse of a short block,
// so every block shares this one. The steps and options are those of
// react-markdown's `Markdown` with `markdownOptions`, so the drawing is the
// same element for element.

export const markdownProcessor = unified()
  .use(remarkParse)
  // Lets a parse be held to a time budget (`budget.ts`); no change otherwise.
  .use(remarkBudget)
  .use(markdownOptions.remarkPlugins ?? [])
  // HTML is carried into the tree as raw nodes and then turned into text
  // below, so tags appear literally and are never interpreted.
  .use(remarkRehype, { ...markdownOptions.remarkRehypeOptions, allowDangerousHtml: true })
  .use(markdownOptions.rehypePlugins ?? [])
  .freeze();

// Replies go through the options' filter; the user's own prompts may also
// name attachments on the local disk.
const modelUrlTransform = markdownOptions.urlTransform!;
const components = markdownOptions.components as JsxComponents;

function rewriteUrls(node: Element, urlTransform: UrlTransform): void {
  for (const key in urlAttributes) {
    if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(node.properties, key)) continue;
    const tags = urlAttributes[key];
    if (tags === null || tags.includes(node.tagName)) {
      node.properties[key] = urlTransform(String(node.properties[key] || ""), key, node);
    }
  }
}

/** Raw HTML becomes its literal text; addresses pass the URL filter. */
function sanitize(node: Nodes, urlTransform: UrlTransform): void {
  if (node.type === "element") rewriteUrls(node, urlTransform);
  if (!("children" in node)) return;
  const children = node.children as RootContent[];
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child.type === "raw") children[i] = { type: "text", value: child.value };
    else sanitize(child, urlTransform);
  }
}

/** Whose text is drawn: a reply ("model", the default, untrusted) or the
 * user's own prompt ("user"). */
export type TextSource = "model" | "user";

/** Draws one Markdown source as React elements. */
export function renderMarkdown(source: string, from: TextSource = "model"): ReactElement {
  return renderTree(markdownProcessor.parse(source), from);
}

/** The HTML syntax tree a Markdown syntax tree is drawn from: raw HTML as
 * text, addresses filtered. The Markdown tree is changed on the way. */
export function htmlTree(mdast: MdastRoot, from: TextSource = "model"): Root {
  const tree = markdownProcessor.runSync(mdast) as Root;
  sanitize(tree, from === "user" ? userUrlTransform : modelUrlTransform);
  return tree;
}

/** Draws a parsed Markdown syntax tree as React elements. The tree is
 * changed on the way (line breaks become break nodes), so it is used once. */
export function renderTree(mdast: MdastRoot, from: TextSource = "model"): ReactElement {
  return toJsxRuntime(htmlTree(mdast, from), {
    Fragment,
    components,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  });
}
