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

function parse(url: string): URL | null {
  try {
    return new URL(url, PAGE_BASE);
  } catch {
    return null;
  }
}

/** An address as the web view reads it. The Markdown parser percent-encodes
 * what an address may not hold as it stands ("\" becomes "%5C"); where the
 * encoded form does not parse, the decoded one is taken, read as the browser
 * reads it ("https:\host\x" is "https://host/x"). Null when neither
 * parses. */
export function resolveAddress(url: string): URL | null {
  const u = parse(url);
  if (u) return u;
  let decoded: string;
  try {
    decoded = decodeURI(url);
  } catch {
    return null;
  }
  return decoded === url ? null : parse(decoded);
}

/** The host of an image address on the web, and whether it is encrypted;
 * null for the page's own addresses (stored images, attachments). */
export function webImage(url: string): { host: string; secure: boolean } | null {
  const u = resolveAddress(url);
  if (!u || (u.protocol !== "https:" && u.protocol !== "http:")) return null;
  return { host: u.host, secure: u.protocol === "https:" };
}

/** A web address (http or https, as the browser parses it), in the form it
 * parsed to; null for any other address. Addresses from the API's fields
 * reach an element only through this. */
export function webAddress(url: string): string | null {
  const u = resolveAddress(url);
  return u && (u.protocol === "https:" || u.protocol === "http:") ? u.href : null;
}

const REPLY_LINK_SCHEME = /^(https?|ircs?|mailto|xmpp):$/;
// The address the engine writes for an image the model returned.
const STORED_IMAGE = /^\/datainsqlitedb\/[A-Za-z0-9-]+$/;

/** The address a reply's link or image may carry, decided on the address as
 * the browser parses it: web addresses (in their parsed form) and, for
 * links, the schemes irc, ircs, mailto and xmpp; a link to a fragment of the
 * message; the engine's own stored images. Everything else, every address
 * that resolves to the page's origin and every other relative address
 * included, becomes "". */
export function replyAddress(url: string, image: boolean): string {
  if (image && STORED_IMAGE.test(url)) return url;
  if (!image && url.startsWith("#")) return url;
  const u = resolveAddress(url);
  if (!u) return "";
  if (u.protocol === "https:" || u.protocol === "http:") return u.href;
  return !image && REPLY_LINK_SCHEME.test(u.protocol) ? url : "";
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
