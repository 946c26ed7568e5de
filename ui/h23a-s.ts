import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { remarkLinearAttention } from "./src/components/chat/markdown/attention";
const p = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkLinearAttention);
const make = {
  bold: (n: number) => "**a**".repeat(Math.ceil(n / 5)).slice(0, n),
  nested: (n: number) => {
    let s = "";
    let i = 0;
    while (s.length < n) {
      const d = i % 6;
      s += "  ".repeat(d) + "- *item " + i + " _open **more\n";
      i++;
    }
    return s.slice(0, n);
  },
  prose: (n: number) => {
    let s = "";
    let i = 0;
    while (s.length < n) {
      s += "This is a sentence of plain prose number " + i + ". ";
      if (++i % 8 === 0) s += "\n\n";
    }
    return s.slice(0, n);
  },
};
p.parse(make.prose(20000));
for (const [k, f] of Object.entries(make))
  for (const n of [10000, 40000, 156000]) {
    const t = f(n);
    const t0 = performance.now();
    p.parse(t);
    console.log(k, n, (performance.now() - t0).toFixed(1));
  }
