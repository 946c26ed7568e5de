import { describe, expect, it } from "vitest";
import { unified } from "unified";
import remarkParse from "remark-parse";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { remarkLinearAttention } from "./attention";
import { seededRandom } from "@/test/seededRandom";

// The linear emphasis resolver must give micromark's own syntax tree, node for
// node and position for position.
const own = unified().use(remarkParse).use(remarkGfm).use(remarkMath).freeze();
const linear = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkLinearAttention).freeze();

describe("linear emphasis", () => {
  it.each([
    ["strong runs back to back", "**a**".repeat(40)],
    ["emphasis runs back to back", "*a*".repeat(40)],
    ["rule of three", "*foo**bar**baz*  ***a** b*  **a *b***  *a **b*** c"],
    ["underscores inside words", "snake_case_name and _real emphasis_ and __strong__x"],
    ["unclosed openers", "*a _b **c __d ***e"],
    ["unclosed closers", "a* b_ c** d__ e***"],
    ["mixed with code, links and math", "*a `*b*` [**c**](http://x.y) $*d*$ ~~*e*~~ f*"],
    ["nested lists with open emphasis", "- *one _two\n  - **three\n    - four* _five_\n- __six"],
  ])("gives the same tree: %s", (_name, text) => {
    expect(linear.parse(text)).toEqual(own.parse(text));
  });

  it("gives the same tree over generated runs of markers", () => {
    const next = seededRandom(23);
    const alphabet = ["*", "*", "_", "_", "a", "b", " ", "**", "***", "\n", "`", "~", "!", "."];
    for (let n = 0; n < 300; n++) {
      let text = "";
      const length = 1 + Math.floor(next() * 40);
      for (let i = 0; i < length; i++) text += alphabet[Math.floor(next() * alphabet.length)];
      expect(linear.parse(text), JSON.stringify(text)).toEqual(own.parse(text));
    }
  });
});
