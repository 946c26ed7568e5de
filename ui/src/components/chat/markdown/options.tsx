import { useState, type ImgHTMLAttributes, type MouseEvent } from "react";
import type { Components, Options, UrlTransform } from "react-markdown";
import type { Element, ElementContent } from "hast";
import { useTranslation } from "react-i18next";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkBreaks from "remark-breaks";
import { remarkLinearAttention } from "./attention";
import { remarkOpenFence } from "./openFence";
import rehypeKatex from "rehype-katex";
import { defaultHandlers, type Options as RemarkRehypeOptions } from "remark-rehype";
import { runtime } from "@/bridge/bridge";
import { CodeBlock } from "../CodeBlock";
import { mathCacheAfter, mathCacheBefore } from "./mathCache";
import { rehypeFormulaBudget } from "./budget";
import { codeLanguage, isBrowserAddress, replyAddress, sanitizeUrl, webImage } from "./urls";

function textOf(node: ElementContent | Element | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

/** An address the filter refused, kept on the element for its title. */
function refusedAddress(node: Element | undefined): string | undefined {
  const value = (node?.data as { refusedUrl?: unknown } | undefined)?.refusedUrl;
  return typeof value === "string" ? value : undefined;
}

/** Keeps the addresses `sanitizeUrl` keeps; a refused link address is kept
 * on the element (not in the page) so that hovering shows it. */
export const userUrlTransform: UrlTransform = (url, key, node) => {
  const kept = sanitizeUrl(url);
  if (kept !== url && key === "href") keepRefused(node, url);
  return kept;
};

function keepRefused(node: Element, url: string): void {
  node.data = { ...node.data, refusedUrl: url } as Element["data"];
}

/** A reply is untrusted text: its addresses are decided on as the browser
 * parses them (`replyAddress`), so it never names a file of the local disk
 * (only the user's own prompts show attachments) nor any other address of
 * the page's origin, and a web image reaches the page only as its
 * placeholder. */
export const modelUrlTransform: UrlTransform = (url, key, node) => {
  const kept = replyAddress(url, key === "src");
  if (kept === "" && url !== "" && key === "href") keepRefused(node, url);
  return kept;
};

/** Scrolls to the element of `id` inside the same message (footnotes: every
 * message numbers its own from 1, so ids repeat across messages). */
function scrollWithinMessage(from: HTMLElement, id: string): void {
  const root = from.closest(".kestrel-prose") ?? from.ownerDocument;
  const target = Array.from(root.querySelectorAll("[id]")).find((el) => el.id === id);
  target?.scrollIntoView?.({ block: "center" });
}

const PLACEHOLDER = "not-prose inline-flex items-center rounded border border-dashed border-gray-300 px-2 py-1 text-xs text-gray-500";

/** An image on the web, drawn as a placeholder naming its host until the
 * user asks for it: loading it by itself would tell the host that the reply
 * was read, and a reply steered by injected text can put the conversation
 * into the address. Plain http images never load. */
function WebImage({ src, alt, host, secure, style, ...props }: { src: string; host: string; secure: boolean } & ImgHTMLAttributes<HTMLImageElement>) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(false);
  if (shown) return <img {...props} src={src} alt={alt} style={{ ...style, width: "40%" }} />;
  const label = t(secure ? "remoteImage" : "insecureImage", { host });
  if (!secure)
    return (
      <span className={`kestrel-web-image kestrel-web-image-blocked cursor-not-allowed ${PLACEHOLDER}`} title={src} data-host={host}>
        {label}
      </span>
    );
  return (
    <button
      type="button"
      className={`kestrel-web-image cursor-pointer hover:bg-gray-50 ${PLACEHOLDER}`}
      title={src}
      data-host={host}
      onClick={() => setShown(true)}
    >
      {label}
    </button>
  );
}

function onLinkClick(e: MouseEvent<HTMLAnchorElement>, href: string): void {
  e.preventDefault();
  if (href.startsWith("#")) {
    scrollWithinMessage(e.currentTarget, decodeURIComponentSafe(href.slice(1)));
    return;
  }
  // Other addresses (relative ones, refused ones) do nothing.
  if (isBrowserAddress(href)) runtime.BrowserOpenURL(href).catch(() => {});
}

function decodeURIComponentSafe(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const components: Components = {
  img({ node: _node, src, ...props }) {
    const address = typeof src === "string" ? src : "";
    const web = webImage(address);
    if (web) return <WebImage {...props} src={address} host={web.host} secure={web.secure} />;
    // A refused address is "": no src at all, so nothing is requested.
    return <img {...props} src={address || undefined} style={{ ...props.style, width: "40%" }} />;
  },
  // Links never navigate the page: a click on a web or mail address hands
  // it to the system's browser, one on a fragment scrolls within the
  // message; any other address only shows itself on hover.
  a({ node, href, title, children, ...props }) {
    const address = href ?? "";
    const shown = isBrowserAddress(address) || address.startsWith("#") ? title : (title ?? (address || refusedAddress(node)));
    return (
      <a {...props} title={shown} className="cursor-pointer" onClick={(e) => onLinkClick(e, address)}>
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
    const open = Boolean(node?.properties.dataOpen);
    return <CodeBlock language={codeLanguage(className)} value={text.endsWith("\n") ? text.slice(0, -1) : text} open={open} />;
  },
};

export const katexOptions = { output: "htmlAndMathml", trust: false, throwOnError: false, errorColor: "#cc0000", strict: "ignore" } as const;

// The converter trims the spaces that start an element's text after a line
// break, for the line's own indentation; a code span's spaces are its
// content, and every line break in a paragraph is drawn as a break here.
// Handed back in a list, the span's element is left as it is.
const remarkRehypeOptions: RemarkRehypeOptions = {
  handlers: { inlineCode: (state, node) => [defaultHandlers.inlineCode(state, node)] },
};

export const markdownOptions: Readonly<Options> = {
  remarkPlugins: [remarkGfm, remarkMath, remarkBreaks, remarkLinearAttention, remarkOpenFence],
  // Formulas are drawn by rehype-katex, once none nests too deep; the steps
  // around it reuse drawings of formulas met before.
  rehypePlugins: [rehypeFormulaBudget, mathCacheBefore, [rehypeKatex, katexOptions], mathCacheAfter],
  remarkRehypeOptions,
  urlTransform: modelUrlTransform,
  components,
};
