import type { Citation, ReplyExtraEvent, TokenUsage, UrlRetrieval } from "@/bridge/types";

/** What one reply carried besides its text, as the entry shows it. */
export interface ReplyExtras {
  /** Thought summaries, joined in arrival order. */
  thought?: string;
  usage?: TokenUsage;
  /** Google's Search Suggestions: HTML and CSS as the server wrote them. */
  searchEntry?: string;
  urls?: UrlRetrieval[];
  /** The model that answered (the response's modelVersion). */
  modelVersion?: string;
  /** Why the reply ended, in the API's words (finishMessage). */
  finishMessage?: string;
  /** Stretches of the reply that repeat a source (citationMetadata). */
  citations?: Citation[];
  /** The last new try of an overloaded server, while the reply is awaited. */
  retry?: { attempt: number; of: number };
  /** A quota refusal: the API's text and how long to wait ("22s"). */
  quota?: { message: string; retryDelay: string };
  /** The model the request named is no longer served. */
  unavailableModel?: string;
}

function isUsage(data: unknown): data is TokenUsage {
  return typeof data === "object" && data !== null && typeof (data as TokenUsage).totalTokenCount === "number";
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const str = (v: unknown): string => (typeof v === "string" ? v : "");

function citationsOf(data: unknown): Citation[] | null {
  if (!Array.isArray(data)) return null;
  return data
    .filter((c): c is Record<string, unknown> => isObject(c) && typeof c.uri === "string")
    .map((c) => ({ uri: str(c.uri), title: str(c.title), license: str(c.license) }));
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
    case "model-version":
      return typeof ev.data === "string" && ev.data !== "" ? { ...base, modelVersion: ev.data } : extras;
    case "finish-message":
      return typeof ev.data === "string" && ev.data !== "" ? { ...base, finishMessage: ev.data } : extras;
    case "citations": {
      const citations = citationsOf(ev.data);
      return citations ? { ...base, citations } : extras;
    }
    case "retry":
      return isObject(ev.data) && typeof ev.data.attempt === "number" && typeof ev.data.of === "number"
        ? { ...base, retry: { attempt: ev.data.attempt, of: ev.data.of } }
        : extras;
    case "quota":
      return isObject(ev.data) && typeof ev.data.message === "string"
        ? { ...base, quota: { message: ev.data.message, retryDelay: str(ev.data.retryDelay) } }
        : extras;
    case "model-unavailable":
      return isObject(ev.data) && typeof ev.data.model === "string" && ev.data.model !== "" ? { ...base, unavailableModel: ev.data.model } : extras;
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

/** The API's retryDelay ("22s", "1.5s", a protobuf Duration) as whole
 * seconds, rounded up; null when it is no such text. */
export function retryDelaySeconds(delay: string): number | null {
  const m = /^(\d+(?:\.\d+)?)s$/.exec(delay.trim());
  return m ? Math.ceil(Number(m[1])) : null;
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
