import type { Components, Options } from "react-markdown";
import type { Element, ElementContent } from "hast";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkBreaks from "remark-breaks";
import rehypeKatex from "rehype-katex";
import { runtime } from "@/bridge/bridge";
import { CodeBlock } from "../CodeBlock";
import { mathCacheAfter, mathCacheBefore } from "./mathCache";
import { codeLanguage, sanitizeUrl } from "./urls";

function textOf(node: ElementContent | Element | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

const components: Components = {
  img({ node: _node, ...props }) {
    return <img {...props} style={{ ...props.style, width: "40%" }} />;
  },
  // Links never navigate the page: a click hands the address to the system's
  // browser.
  a({ node: _node, href, children, ...props }) {
    return (
      <a
        {...props}
        className="cursor-pointer"
        onClick={(e) => {
          e.preventDefault();
          runtime.BrowserOpenURL(href ?? "");
        }}
      >
        {children}
      </a>
    );
  },
  pre({ node: _node, children, className, ...props }) {
    return (
      <pre {...props} className={["kestrel-pre", className].filter(Boolean).join(" ")}>
        {children}
      </pre>
    );
  },
  // Inline code never holds a line break; fenced and indented blocks always
  // end in one.
  code({ node, className, children, ...props }) {
    const text = node ? textOf(node) : String(children ?? "");
    if (!text.includes("\n")) {
      return (
        <code {...props} className="kestrel-inline-code">
          {text}
        </code>
      );
    }
    return <CodeBlock language={codeLanguage(className)} value={text.endsWith("\n") ? text.slice(0, -1) : text} />;
  },
};

export const katexOptions = { output: "htmlAndMathml", trust: false, throwOnError: false, errorColor: "#cc0000", strict: "ignore" } as const;

export const markdownOptions: Readonly<Options> = {
  remarkPlugins: [remarkGfm, remarkMath, remarkBreaks],
  // Formulas are drawn by rehype-katex; the steps around it reuse drawings of
  // formulas met before.
  rehypePlugins: [mathCacheBefore, [rehypeKatex, katexOptions], mathCacheAfter],
  urlTransform: (url) => sanitizeUrl(url),
  components,
};
