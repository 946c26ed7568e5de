import type { Element, Nodes, Root } from "hast";
import type React from "react";
import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { tests } from "commonmark-spec";
import { MarkdownBlock, SplitMarkdown } from "../MarkdownView";
import { htmlTree, markdownProcessor } from "./render";
import { codeLanguage, replyAddress } from "./urls";

// CommonMark's examples, drawn as replies. Each is drawn whole and streamed
// one character at a time, and the two drawings must be the same; the HTML it
// is drawn from is compared with the reference's, the page's intended
// differences listed below by example and each checked to be what makes the
// two differ.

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
function replyHtml(markdown: string): string {
  return write(htmlTree(markdownProcessor.parse(markdown)));
}

/** Whether the Markdown holds HTML (drawn as its text). */
function holdsHtml(markdown: string): boolean {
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
function referenceHtml(html: string): string {
  return html.replace(/<(br|hr|img|input)((?: [^>]*?)?) \/>/g, "<$1$2>");
}

const ENTITY: Record<string, string> = { "&lt;": "<", "&gt;": ">", "&quot;": '"', "&amp;": "&" };
const unescape = (text: string) => text.replace(/&(?:lt|gt|quot|amp);/g, (e) => ENTITY[e]);

/** The page's intended differences from the reference, each a rewrite that
 * makes them vanish, of the page's drawing (`ours`) and of the reference. */
const DIFFERENCES = {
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
} as const;

type Difference = keyof typeof DIFFERENCES;
// In this order: the addresses are the reference's, before its HTML is
// unescaped; the breaks are compared last.
const ORDER: Difference[] = ["addresses", "literalLinks", "rawHtml", "softBreaks"];
const REFERENCE_ONLY = new Set<Difference>(["addresses"]);
const OURS_ONLY = new Set<Difference>(["literalLinks"]);

function compared(ours: string, reference: string, differences: Difference[]): [string, string] {
  for (const d of ORDER) {
    if (!differences.includes(d)) continue;
    if (!REFERENCE_ONLY.has(d)) ours = DIFFERENCES[d](ours);
    if (!OURS_ONLY.has(d)) reference = DIFFERENCES[d](reference);
  }
  return [ours, reference];
}

// The examples each difference shows in. Every other example matches the
// reference exactly.
const LISTED: Record<keyof typeof DIFFERENCES, number[]> = {
  rawHtml: [
    21, 31, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174,
    175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 201, 308, 309, 344, 475, 476, 477, 491, 494, 524, 536, 613,
    614, 615, 616, 617, 623, 625, 626, 627, 628, 629, 630, 631, 642, 643,
  ],
  softBreaks: [
    14, 25, 28, 37, 39, 46, 49, 70, 81, 82, 87, 88, 93, 95, 104, 105, 106, 113, 138, 145, 148, 187, 213, 216, 217, 220, 222, 223, 224, 228, 229, 230,
    232, 233, 238, 243, 247, 250, 251, 253, 254, 285, 286, 287, 288, 290, 291, 292, 293, 304, 312, 334, 367, 384, 394, 405, 423, 432, 490, 494, 505,
    543, 552, 556, 587, 621, 648, 649,
  ],
  addresses: [
    20, 22, 23, 32, 33, 192, 193, 194, 195, 196, 198, 202, 203, 204, 205, 206, 214, 215, 216, 217, 218, 346, 404, 419, 422, 433, 473, 474, 482, 483,
    484, 489, 492, 495, 496, 498, 499, 500, 501, 502, 503, 504, 505, 506, 507, 509, 510, 512, 514, 515, 516, 517, 518, 519, 520, 521, 522, 527, 528,
    529, 530, 531, 532, 533, 534, 535, 539, 540, 541, 542, 543, 544, 549, 550, 553, 554, 555, 556, 557, 558, 559, 560, 561, 562, 564, 565, 566, 568,
    569, 570, 571, 572, 573, 574, 575, 576, 577, 578, 579, 580, 581, 582, 583, 584, 585, 586, 587, 588, 589, 591, 593, 594, 598, 599, 601,
  ],
  literalLinks: [602, 606, 608, 611, 612],
};

// The examples write tabs as arrows.
const examples = tests.map((e) => ({ ...e, markdown: e.markdown.replace(/→/g, "\t"), html: e.html.replace(/→/g, "\t") }));
const count = (text: string, what: RegExp) => (text.match(what) ?? []).length;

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

describe("CommonMark examples", () => {
  it("are all there, and every listed one is an example", () => {
    expect(examples).toHaveLength(652);
    for (const list of Object.values(LISTED)) for (const n of list) expect(examples[n - 1]?.number).toBe(n);
  });

  it.each(examples.map((e) => [e.number, e.section, e] as const))("%i (%s) differs from the reference only as listed", (n, _section, e) => {
    const listed = ORDER.filter((d) => LISTED[d].includes(n));
    const ours = replyHtml(e.markdown).trim();
    const reference = referenceHtml(e.html).trim();
    const [a, b] = compared(ours, reference, listed);
    expect(a).toBe(b);
    // Each listed difference is needed, and is the one named.
    for (const d of listed) {
      const [c, r] = compared(
        ours,
        reference,
        listed.filter((x) => x !== d),
      );
      expect(c, `without ${d}`).not.toBe(r);
    }
    expect(listed.includes("rawHtml")).toBe(holdsHtml(e.markdown));
    if (listed.includes("softBreaks")) expect(count(ours, /<br>/g)).toBeGreaterThan(count(reference, /<br>/g));
    if (listed.includes("literalLinks")) expect(count(ours, /<a /g)).toBeGreaterThan(count(reference, /<a /g));
  });
});

/** Every length of an example, from one character to all of it. */
const streamCuts = (length: number) => Array.from({ length }, (_, i) => i + 1);

describe("CommonMark examples drawn whole and streamed", () => {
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
