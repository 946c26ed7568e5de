const SAFE_SCHEME = /^(https?|ircs?|mailto|xmpp)$/i;

/** Keeps relative addresses (no colon, or the first colon after a "/", "?"
 * or "#") and those of the schemes http, https, irc, ircs, mailto and xmpp;
 * every other address becomes "". */
export function sanitizeUrl(url: string): string {
  const colon = url.indexOf(":");
  const slash = url.indexOf("/");
  const question = url.indexOf("?");
  const hash = url.indexOf("#");
  if (
    colon < 0 ||
    (slash > -1 && colon > slash) ||
    (question > -1 && colon > question) ||
    (hash > -1 && colon > hash) ||
    SAFE_SCHEME.test(url.slice(0, colon))
  ) {
    return url;
  }
  return "";
}

// Relative addresses resolve against the page's document, as the web view
// resolves them ("a/../b", "%2e%2e", "//host/..." included).
const PAGE_BASE = "app://localhost/";
const DISK_PREFIX = "/datainuserdisk/";

function resolve(url: string): URL | null {
  try {
    return new URL(url, PAGE_BASE);
  } catch {
    return null;
  }
}

/** Whether an address reaches the route that serves files of the local disk.
 * Only the user's own prompts may name such an address. */
export function isDiskAddress(url: string): boolean {
  const u = resolve(url);
  return u !== null && u.protocol === "app:" && u.pathname.startsWith(DISK_PREFIX);
}

/** The host of an image address on the web, and whether it is encrypted;
 * null for the page's own addresses (stored images, attachments). */
export function webImage(url: string): { host: string; secure: boolean } | null {
  const u = resolve(url);
  if (!u || (u.protocol !== "https:" && u.protocol !== "http:")) return null;
  return { host: u.host, secure: u.protocol === "https:" };
}

/** Addresses the shell opens in the system's browser. */
export function isBrowserAddress(url: string): boolean {
  return /^(https?|mailto):/i.test(url);
}

/** Language of a fenced block from its element class: the run of letters,
 * digits and underscores after "language-". */
export function codeLanguage(className: string | undefined): string {
  const m = /language-(\w+)/.exec(className ?? "");
  return m ? m[1] : "";
}
