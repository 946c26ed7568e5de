// What the parse budget's clock check costs an ordinary reply: the page's
// parser with and without it, the check live (within a budget).
//   npx vitest bench --run src/components/chat/markdown/budget.bench.ts
import { bench, describe } from "vitest";
import { unified } from "unified";
import remarkParse from "remark-parse";
import { markdownOptions } from "./options";
import { remarkBudget, withinBudget } from "./budget";
import { SHOWCASE } from "./showcase";

const REPLY = Array.from({ length: 10 }, () => SHOWCASE).join("\n");
const plugins = markdownOptions.remarkPlugins ?? [];
const without = unified().use(remarkParse).use(plugins).freeze();
const checked = unified().use(remarkParse).use(remarkBudget).use(plugins).freeze();

describe(`parse of a reply of ${REPLY.length} characters`, () => {
  bench("without the clock check", () => void without.parse(REPLY), { iterations: 20, warmupIterations: 3 });
  bench("with the clock check, within a budget", () => void withinBudget(() => checked.parse(REPLY), 1e9), { iterations: 20, warmupIterations: 3 });
});
