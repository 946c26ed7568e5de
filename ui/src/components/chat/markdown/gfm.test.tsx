import { describe, expect, it } from "vitest";
import source from "../../../test/gfm/github-flavored-markdown-0.29.txt?raw";
import { describeExampleSuite, type Difference, type Known } from "./exampleSuite";
import { gfmExamples, parseExamples } from "./gfmExamples";

// GitHub Flavored Markdown's examples, drawn as replies (exampleSuite.tsx):
// CommonMark's own examples as GFM 0.29 states them, and those of its
// extensions (tables, task lists, strikethrough, literal autolinks,
// disallowed raw HTML), each run as the suite runs it.

describe("the GitHub Flavored Markdown suite's examples", () => {
  it("are read whole: every example the text opens, with its parts", () => {
    expect(gfmExamples).toHaveLength(source.match(/^`{32} example/gm)!.length);
    expect(gfmExamples[0]).toEqual({
      markdown: "\tfoo\tbaz\t\tbim\n",
      html: "<pre><code>foo\tbaz\t\tbim\n</code></pre>\n",
      section: "Tabs",
      number: 1,
      extension: "",
    });
    const table = gfmExamples.find((e) => e.extension === "table")!;
    expect(table.section).toBe("Tables (extension)");
    expect(table.markdown).toBe("| foo | bar |\n| --- | --- |\n| baz | bim |\n");
    expect(table.html.startsWith("<table>\n<thead>\n")).toBe(true);
    const counts: Record<string, number> = {};
    for (const e of gfmExamples) counts[e.extension] = (counts[e.extension] ?? 0) + 1;
    expect(counts).toEqual({ "": 648, table: 9, disabled: 2, strikethrough: 2, autolink: 11, tagfilter: 1 });
  });

  it("an unclosed example is refused, naming it", () => {
    expect(() => parseExamples("```````````````````````````````` example\nfoo\n.\n<p>foo</p>\n")).toThrow("example 1 (line 1) is not closed");
  });
});

// The examples each difference shows in. Every other example matches the
// reference exactly, but for those in KNOWN.
const LISTED: Partial<Record<Difference, number[]>> = {
  rawHtml: [
    118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146,
    147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 170, 289, 290, 318, 328, 355, 485, 486, 487, 501, 504, 533, 545, 633, 634,
    635, 636, 637, 643, 645, 646, 647, 648, 649, 650, 651, 653, 663, 664,
  ],
  softBreaks: [
    16, 19, 40, 51, 52, 57, 58, 63, 65, 74, 75, 76, 83, 108, 115, 118, 156, 182, 185, 186, 190, 192, 193, 194, 204, 207, 208, 209, 211, 212, 217, 222,
    226, 229, 230, 232, 233, 264, 265, 266, 267, 269, 270, 271, 272, 285, 293, 311, 322, 325, 334, 336, 345, 377, 394, 404, 415, 433, 442, 500, 504,
    514, 552, 561, 565, 596, 641, 669, 670,
  ],
  addresses: [
    161, 162, 163, 164, 165, 167, 171, 172, 173, 174, 175, 183, 184, 185, 186, 187, 317, 319, 320, 329, 330, 357, 414, 429, 432, 443, 483, 484, 494,
    495, 499, 502, 505, 506, 507, 508, 509, 510, 511, 512, 513, 514, 515, 516, 518, 519, 521, 523, 524, 525, 526, 527, 528, 529, 530, 531, 536, 537,
    538, 539, 540, 541, 542, 543, 544, 548, 549, 550, 551, 552, 553, 558, 559, 562, 563, 564, 565, 566, 567, 568, 569, 570, 571, 573, 574, 575, 577,
    578, 579, 580, 581, 582, 583, 584, 585, 586, 587, 588, 589, 590, 591, 592, 593, 594, 595, 596, 597, 598, 600, 602, 603, 607, 608, 610, 622, 624,
  ],
  literalLinks: [611, 615, 617, 620, 621],
  taskLists: [280, 281],
};

// Drawn otherwise than the GFM reference: what the page draws, and why.
const NESTED_STRONG =
  "strong emphasis directly inside strong emphasis: the page parses it as CommonMark 0.31.2 does (its suite passes), nested; GFM's reference renderer folds the two into one";
const FTP =
  "an ftp:// address in running text is not a link: the page's GFM parser links only www., http:// and https:// (as GitHub does today), and the reply's address filter would drop an ftp link anyway";
const KNOWN: Record<number, Known> = {
  399: { why: NESTED_STRONG, drawn: "<p><strong>foo, <strong>bar</strong>, baz</strong></p>" },
  427: { why: NESTED_STRONG, drawn: "<p>foo<strong><strong><strong>bar</strong></strong></strong>***baz</p>" },
  435: { why: NESTED_STRONG, drawn: "<p><strong>foo <strong>bar</strong> baz</strong></p>" },
  436: { why: NESTED_STRONG, drawn: "<p><strong><strong>foo</strong> bar</strong></p>" },
  437: { why: NESTED_STRONG, drawn: "<p><strong>foo <strong>bar</strong></strong></p>" },
  474: { why: NESTED_STRONG, drawn: "<p><strong><strong>foo</strong></strong></p>" },
  475: { why: NESTED_STRONG, drawn: "<p><strong><strong>foo</strong></strong></p>" },
  476: { why: NESTED_STRONG, drawn: "<p><strong><strong><strong>foo</strong></strong></strong></p>" },
  478: { why: NESTED_STRONG, drawn: "<p><em><strong><strong>foo</strong></strong></em></p>" },
  629: {
    why: FTP,
    drawn:
      '<p><a href="http://commonmark.org/">http://commonmark.org</a></p>\n<p>(Visit <a href="https://encrypted.google.com/search?q=Markup+(business)">https://encrypted.google.com/search?q=Markup+(business)</a>)</p>\n<p>Anonymous FTP is available at ftp://foo.bar.baz.</p>',
  },
};

describeExampleSuite("GitHub Flavored Markdown", gfmExamples, { total: 673, listed: LISTED, known: KNOWN });
