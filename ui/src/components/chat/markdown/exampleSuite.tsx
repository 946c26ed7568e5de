import type { Element, Nodes, Root } from "hast";
import type React from "react";
import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { MarkdownBlock, SplitMarkdown } from "../MarkdownView";
import { htmlTree, markdownProcessor } from "./render";
import { codeLanguage, replyAddress } from "./urls";

// The example suites of CommonMark and GitHub Flavored Markdown, drawn as
// replies. Each example is drawn whole and streamed one character at a time,
// and the two drawings must be the same; the HTML it is drawn from is
// compared with the reference's, the page's intended differences listed by
// example and each checked to be what makes the two differ.

/** One example of a suite: its Markdown and the HTML a conforming renderer
 * makes of it. */
export interface Example {
  markdown: string;
  html: string;
  section: string;
  number: number;
}

const VOID = new Set(["br", "hr", "img", "input"]);

function escape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function attributes(node: Element): string {
  let out = "";
  for (const [key, value] of Object.entries(node.properties)) {
    if (value === undefined || value === null || value === false || key.startsWith("data")) continue;
    const name = key === "className" ? "class" : key.toLowerCase();
    if (value === true) out += ` ${name}=""`;
    else out += ` ${name}="${escape(Array.isArray(value) ? value.join(" ") : String(value))}"`;
  }
  return out;
}

function write(node: Nodes): string {
  switch (node.type) {
    case "root":
      return node.children.map(write).join("");
    case "element": {
      const open = `<${node.tagName}${attributes(node)}>`;
      return VOID.has(node.tagName) ? open : open + node.children.map(write).join("") + `</${node.tagName}>`;
    }
    case "text":
      return escape(node.value);
    case "raw":
      return node.value;
    default:
      return "";
  }
}

/** The HTML a reply's Markdown is drawn from, written as the reference
 * writes HTML. */
export function replyHtml(markdown: string): string {
  return write(htmlTree(markdownProcessor.parse(markdown)));
}

/** Whether the Markdown holds HTML (drawn as its text). */
export function holdsHtml(markdown: string): boolean {
  let found = false;
  const visit = (node: Nodes) => {
    if (node.type === "raw") found = true;
    else if ("children" in node) node.children.forEach(visit);
  };
  visit(markdownProcessor.runSync(markdownProcessor.parse(markdown)) as Root);
  return found;
}

/** The reference's HTML in the form `replyHtml` writes: void elements
 * without their slash. */
export function referenceHtml(html: string): string {
  return html.replace(/<(br|hr|img|input)((?: [^>]*?)?) \/>/g, "<$1$2>");
}

const ENTITY: Record<string, string> = { "&lt;": "<", "&gt;": ">", "&quot;": '"', "&amp;": "&" };
const unescape = (text: string) => text.replace(/&(?:lt|gt|quot|amp);/g, (e) => ENTITY[e]);

/** The page's intended differences from the reference, each a rewrite that
 * makes them vanish, of the page's drawing (`ours`) and of the reference. */
export const DIFFERENCES = {
  /** HTML in the text is shown as its text: the same characters once
   * unescaped. */
  rawHtml: (html: string) => unescape(html),
  /** Every line break in a paragraph is drawn as a break. */
  softBreaks: (html: string) => html.replace(/<br>\n/g, "\n"),
  /** Addresses pass the reply's address filter: the reference's addresses
   * as the filter leaves them. */
  addresses: (html: string) =>
    html.replace(
      /<(a|img)([^>]*)>/g,
      (_m, tag: string, attrs: string) =>
        `<${tag}${attrs.replace(/ (href|src)="([^"]*)"/g, (_a, key: string, value: string) => ` ${key}="${escape(replyAddress(unescape(value), tag === "img"))}"`)}>`,
    ),
  /** Web and mail addresses in running text are links (GFM's literal
   * autolinks): the links' text without them. */
  literalLinks: (html: string) => html.replace(/<a href="[^"]*">([^<]*)<\/a>/g, "$1"),
  /** Task lists and their items carry class names for the page's styles,
   * and a checkbox's attributes come in another order: without the names,
   * the attributes in the reference's order. */
  taskLists: (html: string) =>
    html
      .replace(/ class="(?:contains-task-list|task-list-item)"/g, "")
      .replace(/<input type="checkbox"((?: checked="")?) disabled="">/g, '<input$1 disabled="" type="checkbox">'),
} as const;

export type Difference = keyof typeof DIFFERENCES;
// In this order: the addresses are the reference's, before its HTML is
// unescaped; the breaks are compared last.
export const ORDER: Difference[] = ["addresses", "literalLinks", "taskLists", "rawHtml", "softBreaks"];
const REFERENCE_ONLY = new Set<Difference>(["addresses"]);
const OURS_ONLY = new Set<Difference>(["literalLinks", "taskLists"]);

export function compared(ours: string, reference: string, differences: Difference[]): [string, string] {
  for (const d of ORDER) {
    if (!differences.includes(d)) continue;
    if (!REFERENCE_ONLY.has(d)) ours = DIFFERENCES[d](ours);
    if (!OURS_ONLY.has(d)) reference = DIFFERENCES[d](reference);
  }
  return [ours, reference];
}

/** A drawing's HTML, its attributes in one order: an element React updated
 * holds the attributes it gained after the others, a new one holds them in
 * the order of its properties; either way it is drawn the same. React also
 * leaves an empty style attribute behind when an update removes every style
 * of an element, which draws nothing. */
function canonical(container: HTMLElement): string {
  const copy = container.cloneNode(true) as HTMLElement;
  for (const el of copy.querySelectorAll("*")) {
    const attrs = [...el.attributes].map((a) => [a.name, a.value] as const).sort(([a], [b]) => (a < b ? -1 : 1));
    for (const [name] of attrs) el.removeAttribute(name);
    for (const [name, value] of attrs) if (!(name === "style" && value === "")) el.setAttribute(name, value);
  }
  return copy.innerHTML;
}

function drawnHtml(node: React.ReactElement): string {
  const { container, unmount } = render(node);
  const out = canonical(container);
  unmount();
  return out;
}

/** Every length of an example, from one character to all of it. */
const streamCuts = (length: number) => Array.from({ length }, (_, i) => i + 1);

const count = (text: string, what: RegExp) => (text.match(what) ?? []).length;

/** An example the page draws otherwise than the reference: what it draws
 * (the HTML, after the listed differences), and why. */
export interface Known {
  drawn: string;
  why: string;
}

/** The suite's checks: each example differs from the reference only as
 * `listed` says (and, for those in `known`, differs for the reason given),
 * and each is drawn the same whole and streamed. */
export function describeExampleSuite(
  name: string,
  examples: Example[],
  { total, listed, known = {} }: { total: number; listed: Partial<Record<Difference, number[]>>; known?: Record<number, Known> },
): void {
  describe(`${name} examples`, () => {
    it("are all there, and every listed one is an example", () => {
      expect(examples).toHaveLength(total);
      for (const list of [...Object.values(listed), Object.keys(known).map(Number)]) for (const n of list) expect(examples[n - 1]?.number).toBe(n);
    });

    it.each(examples.map((e) => [e.number, e.section, e] as const))("%i (%s) differs from the reference only as listed", (n, _section, e) => {
      const differences = ORDER.filter((d) => listed[d]?.includes(n));
      const ours = replyHtml(e.markdown).trim();
      const reference = referenceHtml(e.html).trim();
      const [a, b] = compared(ours, reference, differences);
      if (n in known) {
        // Drawn otherwise than the reference, as stated, for the reason given.
        expect(a, known[n].why).toBe(known[n].drawn);
        expect(a).not.toBe(b);
        return;
      }
      expect(a).toBe(b);
      // Each listed difference is needed, and is the one named.
      for (const d of differences) {
        const [c, r] = compared(
          ours,
          reference,
          differences.filter((x) => x !== d),
        );
        expect(c, `without ${d}`).not.toBe(r);
      }
      expect(differences.includes("rawHtml")).toBe(holdsHtml(e.markdown));
      if (differences.includes("softBreaks")) expect(count(ours, /<br>/g)).toBeGreaterThan(count(reference, /<br>/g));
      if (differences.includes("literalLinks")) expect(count(ours, /<a /g)).toBeGreaterThan(count(reference, /<a /g));
    });
  });

  describe(`${name} examples drawn whole and streamed`, () => {
    it.each(examples.map((e) => [e.number, e] as const))("%i", (_n, e) => {
      const whole = drawnHtml(<MarkdownBlock source={e.markdown} />);
      // Drawn at once, as a finished or reopened reply is.
      expect(drawnHtml(<SplitMarkdown text={e.markdown} />)).toBe(whole);
      const { container, rerender, unmount } = render(<SplitMarkdown text="" live />);
      for (const cut of streamCuts(e.markdown.length)) {
        const text = e.markdown.slice(0, cut);
        rerender(<SplitMarkdown text={text} live />);
        expect(canonical(container), `after ${cut} characters`).toBe(drawnHtml(<MarkdownBlock source={text} />));
      }
      rerender(<SplitMarkdown text={e.markdown} />);
      expect(canonical(container)).toBe(whole);
      // Fenced and indented code is drawn with its language label.
      const labels = [...container.querySelectorAll("[data-testid=code-block] .font-serif")].map((l) => l.textContent);
      const blocks = [...e.html.matchAll(/<pre><code(?: class="([^"]*)")?>(.)/gs)].filter((m) => m[2] !== "<");
      expect(labels).toEqual(blocks.map((m) => codeLanguage(m[1])));
      unmount();
    });
  });
}
