// Deterministic test material for the page benchmarks: a long Markdown reply
// (prose, lists, tables, fenced code in several languages, inline and display
// formulas) and a long stored conversation, the same at every run.

import { seededRandom as rng } from "@/test/seededRandom";

const WORDS = (
  "the a of to and in is it for on that with as this by be are from at or an which streaming render reply model " +
  "token engine window page cache memory latency thread queue event handler message session store record index " +
  "buffer parser network request response value string number list table column row block formula proof vector " +
  "matrix function integral series limit sum product gradient kernel tensor sample batch epoch loss weight"
).split(" ");

const CODE: Array<[string, string]> = [
  [
    "cpp",
    "#include <vector>\n#include <numeric>\n\nint sum(const std::vector<int>& v) {\n    // add every element\n    return std::accumulate(v.begin(), v.end(), 0);\n}\n\nint main() {\n    std::vector<int> v{1, 2, 3, 4};\n    return sum(v) == 10 ? 0 : 1;\n}",
  ],
  [
    "python",
    'import math\n\ndef norm(xs):\n    """Euclidean norm of a list."""\n    return math.sqrt(sum(x * x for x in xs))\n\nclass Point:\n    def __init__(self, x, y):\n        self.x, self.y = x, y\n\nprint(norm([3, 4]))  # 5.0',
  ],
  [
    "typescript",
    'interface Piece { id: string; text: string }\n\nexport function join(pieces: Piece[]): string {\n  return pieces.map((p) => p.text).join("");\n}\n\nconst re = /[a-z]+/g;\nconsole.log(join([{ id: "1", text: "hi" }]), re.test("abc"));',
  ],
  [
    "rust",
    "use std::collections::HashMap;\n\nfn count(words: &[&str]) -> HashMap<&str, usize> {\n    let mut m = HashMap::new();\n    for w in words {\n        *m.entry(*w).or_insert(0) += 1;\n    }\n    m\n}",
  ],
  ["go", 'package main\n\nimport "fmt"\n\nfunc main() {\n\tfor i := 0; i < 3; i++ {\n\t\tfmt.Println("tick", i)\n\t}\n}'],
  ["bash", '#!/usr/bin/env bash\nset -euo pipefail\nfor f in *.log; do\n  grep -c ERROR "$f" || true\ndone'],
  ["json", '{\n  "model": "gemini-2.0-flash",\n  "temperature": 0.7,\n  "tools": ["search", "code"]\n}'],
  ["sql", "SELECT s.uuid, COUNT(m.id) AS n\nFROM sessions s\nJOIN message_records m ON m.session_uuid = s.uuid\nGROUP BY s.uuid\nORDER BY n DESC;"],
];

const INLINE_MATH = [
  "$E = mc^2$",
  "$\\alpha + \\beta = \\gamma$",
  "$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$",
  "$\\sqrt{x^2 + y^2}$",
  "$\\int_0^1 x^2\\,dx = \\frac{1}{3}$",
  "$\\lim_{n \\to \\infty} (1 + 1/n)^n = e$",
  "$f'(x) = \\nabla f \\cdot v$",
];
const DISPLAY_MATH = [
  "$$\n\\int_{-\\infty}^{\\infty} e^{-x^2}\\,dx = \\sqrt{\\pi}\n$$",
  "$$\n\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}^{-1} = \\frac{1}{ad - bc}\\begin{pmatrix} d & -b \\\\ -c & a \\end{pmatrix}\n$$",
  "$$\n\\mathcal{L}(\\theta) = -\\sum_{i=1}^{N} y_i \\log \\hat{y}_i + \\lambda \\lVert \\theta \\rVert_2^2\n$$",
];

function sentence(r: () => number, words: number): string {
  const out: string[] = [];
  for (let i = 0; i < words; i++) {
    let w = WORDS[Math.floor(r() * WORDS.length)];
    if (i === 0) w = w[0].toUpperCase() + w.slice(1);
    const x = r();
    if (x < 0.04) w = `**${w}**`;
    else if (x < 0.07) w = `\`${w}\``;
    else if (x < 0.09) w = `*${w}*`;
    out.push(w);
  }
  return out.join(" ") + ".";
}

function paragraph(r: () => number): string {
  const n = 3 + Math.floor(r() * 4);
  const s: string[] = [];
  for (let i = 0; i < n; i++) s.push(sentence(r, 8 + Math.floor(r() * 12)));
  return s.join(" ");
}

function table(r: () => number): string {
  const cols = 3 + Math.floor(r() * 3);
  const head = Array.from({ length: cols }, (_, i) => `Column ${i + 1}`);
  const rows = [`| ${head.join(" | ")} |`, `| ${head.map(() => "---").join(" | ")} |`];
  const n = 4 + Math.floor(r() * 5);
  for (let i = 0; i < n; i++)
    rows.push(`| ${Array.from({ length: cols }, () => (r() < 0.5 ? (r() * 1000).toFixed(2) : WORDS[Math.floor(r() * WORDS.length)])).join(" | ")} |`);
  return rows.join("\n");
}

function list(r: () => number): string {
  const n = 3 + Math.floor(r() * 4);
  const ordered = r() < 0.5;
  const items: string[] = [];
  for (let i = 0; i < n; i++) {
    items.push(`${ordered ? `${i + 1}.` : "-"} ${sentence(r, 5 + Math.floor(r() * 8))}`);
    if (r() < 0.25) items.push(`   - ${sentence(r, 4 + Math.floor(r() * 5))}`);
  }
  return items.join("\n");
}

/** A reply of about `bytes` characters with exactly `codeBlocks` fenced code
 * blocks and `formulas` formulas (two thirds inline, one third display). */
export function makeReply(bytes = 100_000, codeBlocks = 20, formulas = 30, seed = 7): string {
  const r = rng(seed);
  // Place code blocks and formulas at evenly spaced positions among the blocks.
  const blocks: string[] = [];
  let size = 0;
  let code = 0;
  let math = 0;
  let k = 0;
  const displayEvery = 3;
  const approxBlocks = Math.max(60, Math.round(bytes / 500));
  while (size < bytes || code < codeBlocks || math < formulas) {
    const slot = k++;
    let b: string;
    if (code < codeBlocks && slot % Math.max(1, Math.floor(approxBlocks / codeBlocks)) === 2) {
      const [lang, src] = CODE[code % CODE.length];
      b = "```" + lang + "\n" + src + "\n```";
      code++;
    } else if (math < formulas && slot % Math.max(1, Math.floor(approxBlocks / formulas)) === 1) {
      if (math % displayEvery === displayEvery - 1) b = DISPLAY_MATH[math % DISPLAY_MATH.length];
      else b = `${sentence(r, 6)} Here ${INLINE_MATH[math % INLINE_MATH.length]} holds, ${sentence(r, 5).toLowerCase()}`;
      math++;
    } else if (slot % 11 === 5) {
      b = `## ${sentence(r, 4).slice(0, -1)}`;
    } else if (slot % 9 === 4) {
      b = table(r);
    } else if (slot % 5 === 3) {
      b = list(r);
    } else {
      b = paragraph(r);
    }
    blocks.push(b);
    size += b.length + 2;
    if (size > bytes * 1.5) break; // bound: never grows without end
  }
  return blocks.join("\n\n") + "\n";
}

/** Cuts a text into `count` pieces of nearly equal length, as a stream would. */
export function cutPieces(text: string, count: number): string[] {
  const pieces: string[] = [];
  for (let i = 0; i < count; i++) pieces.push(text.slice(Math.floor((i * text.length) / count), Math.floor(((i + 1) * text.length) / count)));
  return pieces;
}

export interface StoredMessage {
  id: string;
  role: string;
  message: string;
  finished?: boolean;
}

/** A stored conversation of `count` entries, prompts and replies in turn; every
 * reply holds a code block and formulas. */
export function makeConversation(count = 1000, seed = 11): StoredMessage[] {
  const r = rng(seed);
  const out: StoredMessage[] = [];
  for (let i = 0; i < count; i++) {
    const id = `00000000-0000-1000-8000-${String(i).padStart(12, "0")}`;
    if (i % 2 === 0) {
      out.push({ id, role: "user", message: sentence(r, 8 + Math.floor(r() * 10)) });
    } else {
      const [lang, src] = CODE[i % CODE.length];
      const message = [
        paragraph(r),
        `Where ${INLINE_MATH[i % INLINE_MATH.length]} and ${INLINE_MATH[(i + 3) % INLINE_MATH.length]}:`,
        "```" + lang + "\n" + src + "\n```",
        DISPLAY_MATH[i % DISPLAY_MATH.length],
        sentence(r, 10),
      ].join("\n\n");
      out.push({ id, role: "model", message, finished: true });
    }
  }
  return out;
}

/** Hostile Markdown (P9): `**a**` repeated as one paragraph. Every run of
 * stars can open or close, and CommonMark's "multiple of 3" rule refuses
 * most pairs, so a parser that walks back to the paragraph's start for each
 * closing run takes time in the square of the length. */
export function makeStrongRuns(bytes: number): string {
  return "**a**".repeat(Math.ceil(bytes / 5)).slice(0, bytes);
}

/** Hostile Markdown (P9): lists nested up to 8 deep, rising and falling, each
 * item with emphasis opened and never closed, and lazy lines that continue an
 * item's paragraph. Every fall closes containers (micromark moves their
 * closing events each time). */
export function makeNestedLists(bytes: number, seed = 11): string {
  const r = rng(seed);
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const depth = [0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1][i % 14];
    const bullet = i % 3 === 0 ? "1." : i % 3 === 1 ? "-" : "*";
    const words = Array.from({ length: 4 + Math.floor(r() * 6) }, () => WORDS[Math.floor(r() * WORDS.length)]);
    let line = `${"   ".repeat(depth)}${bullet} *${words.slice(0, 2).join(" ")} _${words.slice(2).join(" ")} **open`;
    if (i % 5 === 4) line += `\nlazy *continuation __of the item`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n").slice(0, bytes);
}

/** Plain prose of the given length in paragraphs: the baseline of P9. */
export function makeProse(bytes: number, seed = 5): string {
  const r = rng(seed);
  const out: string[] = [];
  let size = 0;
  while (size < bytes) {
    const sentences = Array.from({ length: 3 + Math.floor(r() * 4) }, () => {
      const words = Array.from({ length: 8 + Math.floor(r() * 10) }, () => WORDS[Math.floor(r() * WORDS.length)]);
      return words.join(" ").replace(/^./, (c) => c.toUpperCase()) + ".";
    });
    const paragraph = sentences.join(" ");
    out.push(paragraph);
    size += paragraph.length + 2;
  }
  return out.join("\n\n").slice(0, bytes);
}

/** The fake server's long reply (`[[long kb=K]]`), the same text: about
 * `bytes` of paragraphs with a list, a fenced code block and a table now and
 * then, numbered, ending "The end of the long reply.". */
export function makeLongReply(bytes: number): string {
  const words = [
    "the",
    "reply",
    "streams",
    "into",
    "the",
    "page",
    "while",
    "memory",
    "stays",
    "flat",
    "and",
    "every",
    "block",
    "is",
    "drawn",
    "once",
    "its",
    "text",
    "has",
    "closed",
    "model",
    "token",
  ];
  let text = "";
  for (let block = 0; text.length < bytes; ++block) {
    const word = (i: number) => words[(block * 7 + i * 3) % words.length];
    if (block % 12 === 5) {
      text += "```python\ndef block_" + block + "(xs):\n    return [x * x for x in xs]\n```\n\n";
    } else if (block % 12 === 9) {
      text += "| block | word | value |\n|---|---|---|\n";
      for (let r = 0; r < 4; ++r) text += "| " + block + " | " + word(r) + " | " + (block * 10 + r) + " |\n";
      text += "\n";
    } else if (block % 6 === 2) {
      for (let r = 0; r < 4; ++r) text += "- item " + (r + 1) + " of block " + block + ": " + word(r) + " " + word(r + 1) + "\n";
      text += "\n";
    } else {
      text += "Paragraph " + block + ".";
      for (let i = 0; i < 60; ++i) text += i % 12 === 0 ? " **" + word(i) + "**" : " " + word(i);
      text += ".\n\n";
    }
  }
  return text + "The end of the long reply.\n";
}

/** Cuts a text into pieces of `size` characters (the last one shorter). */
export function cutEvery(text: string, size: number): string[] {
  const pieces: string[] = [];
  for (let at = 0; at < text.length; at += size) pieces.push(text.slice(at, at + size));
  return pieces;
}
