import { unified } from "unified";
import remarkParse from "remark-parse";
import { remarkLinearAttention } from "./src/components/chat/markdown/attention";
const p = unified().use(remarkParse).use(remarkLinearAttention);
console.log(JSON.stringify(p.parse("*a* b").children[0]).slice(0, 300));
