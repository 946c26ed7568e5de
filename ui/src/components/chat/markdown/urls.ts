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

/** Language of a fenced block from its element class: the run of letters,
 * digits and underscores after "language-". */
export function codeLanguage(className: string | undefined): string {
  const m = /language-(\w+)/.exec(className ?? "");
  return m ? m[1] : "";
}
