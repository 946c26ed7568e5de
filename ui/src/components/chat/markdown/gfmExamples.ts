import source from "../../../test/gfm/github-flavored-markdown-0.29.txt?raw";
import type { Example } from "./exampleSuite";

/** An example of the GitHub Flavored Markdown suite, and the extension it
 * is run with ("table", "strikethrough", "autolink", "tagfilter",
 * "disabled" for task lists; empty for CommonMark's own examples). */
export interface GfmExample extends Example {
  extension: string;
}

const FENCE = "`".repeat(32);
const OPENING = `${FENCE} example`;

/** The examples of a suite's text, as its own test runner reads them: a
 * line of 32 backticks and `example` (and the extension's name), the
 * Markdown, a line holding only `.`, the HTML, and a line of 32 backticks.
 * Each is numbered in order and named by the heading it stands under; tabs
 * are written as arrows. */
export function parseExamples(text: string): GfmExample[] {
  const lines = text.split("\n");
  const examples: GfmExample[] = [];
  let section = "";
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.startsWith(OPENING)) {
      const extension = line.slice(OPENING.length).trim();
      const markdown: string[] = [];
      const html: string[] = [];
      let j = i + 1;
      for (; j < lines.length && lines[j] !== "."; j++) markdown.push(lines[j]);
      for (j++; j < lines.length && !lines[j].startsWith(FENCE); j++) html.push(lines[j]);
      if (j >= lines.length) throw new Error(`example ${examples.length + 1} (line ${i + 1}) is not closed`);
      const joined = (part: string[]) =>
        part
          .map((l) => `${l}\n`)
          .join("")
          .replace(/→/g, "\t");
      examples.push({ markdown: joined(markdown), html: joined(html), section, number: examples.length + 1, extension });
      i = j;
    } else if (/^#{1,6} /.test(line)) {
      section = line.replace(/^#+ /, "").trim();
    }
  }
  return examples;
}

/** GitHub Flavored Markdown 0.29's examples (ui/src/test/gfm/SOURCE.md). */
export const gfmExamples = parseExamples(source);
