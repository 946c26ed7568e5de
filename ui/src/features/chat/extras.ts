import type { ReplyExtraEvent, TokenUsage, UrlRetrieval } from "@/bridge/types";

/** What one reply carried besides its text, as the entry shows it. */
export interface ReplyExtras {
  /** Thought summaries, joined in arrival order. */
  thought?: string;
  usage?: TokenUsage;
  /** Google's Search Suggestions: HTML and CSS as the server wrote them. */
  searchEntry?: string;
  urls?: UrlRetrieval[];
}

function isUsage(data: unknown): data is TokenUsage {
  return typeof data === "object" && data !== null && typeof (data as TokenUsage).totalTokenCount === "number";
}

function urlsOf(data: unknown): UrlRetrieval[] | null {
  if (!Array.isArray(data)) return null;
  return data
    .filter((u): u is UrlRetrieval => typeof u === "object" && u !== null && typeof u.url === "string")
    .map((u) => ({ url: u.url, status: typeof u.status === "string" ? u.status : "" }));
}

/** Adds one extra to what a reply holds: thought pieces are joined, every
 * other kind replaces what came before. Unknown kinds and data of the wrong
 * shape change nothing (the same object is returned). */
export function mergeExtra(extras: ReplyExtras | undefined, ev: Pick<ReplyExtraEvent, "kind" | "data">): ReplyExtras | undefined {
  const base = extras ?? {};
  switch (ev.kind) {
    case "thought":
      return typeof ev.data === "string" ? { ...base, thought: (base.thought ?? "") + ev.data } : extras;
    case "usage":
      return isUsage(ev.data) ? { ...base, usage: ev.data } : extras;
    case "search-entry":
      return typeof ev.data === "string" ? { ...base, searchEntry: ev.data } : extras;
    case "url-context": {
      const urls = urlsOf(ev.data);
      return urls ? { ...base, urls } : extras;
    }
    default:
      return extras;
  }
}

/** The extras of a stored session, by reply id. */
export function extrasById(list: readonly ReplyExtraEvent[] | null | undefined): Map<string, ReplyExtras> {
  const out = new Map<string, ReplyExtras>();
  for (const ev of list ?? []) {
    if (!ev || typeof ev.id !== "string") continue;
    const merged = mergeExtra(out.get(ev.id), ev);
    if (merged) out.set(ev.id, merged);
  }
  return out;
}

/** The URL context tool read the address. */
export function urlWasRead(status: string): boolean {
  return status === "URL_RETRIEVAL_STATUS_SUCCESS";
}

/** A token count with the language's digit grouping ("1,234"). */
export function formatCount(n: number, language: string): string {
  const locale = { zh_CN: "zh-CN", zh_HANT: "zh-TW", jp: "ja", kr: "ko", vn: "vi" }[language] ?? "en";
  return new Intl.NumberFormat(locale).format(n);
}

/** The document of the Search Suggestions frame: the server's HTML and CSS
 * unchanged, behind a policy that allows inline styles and images only. Its
 * links open as new windows (`<base target="_blank">`), which the shell never
 * creates: it hands a clicked web address to the system browser instead, so
 * a chip goes straight to Google's results page and the frame stays. */
export function searchEntryDocument(renderedContent: string): string {
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data: https:\">" +
    '<base target="_blank">' +
    // Google's suggestions carry their own light and dark styles; the frame's
    // canvas then stays clear in both themes (a frame of another scheme than
    // the page would get an opaque one).
    '<meta name="color-scheme" content="light dark">' +
    "</head><body>" +
    renderedContent +
    "</body></html>"
  );
}
