// What the page's deferred Markdown code exports (see LazyMarkdownView).
export { MarkdownView } from "../MarkdownView";
export { clearMathCache } from "./mathCache";
