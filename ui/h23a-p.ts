import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { remarkLinearAttention } from "./src/components/chat/markdown/attention";
const p = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkLinearAttention);
const which = process.env.W;
const make: Record<string, (n: number) => string> = {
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
};
const t = make[which!](80000);
const t0 = performance.now();
p.parse(t);
console.log(which, (performance.now() - t0).toFixed(1));
