/** A paste longer than this many characters (UTF-16 code units) does not go
 * into the composer's text area: it is held as a "pasted text" chip. WebKit
 * lays out a text area's whole value again for every key, so a key's time
 * grows with the text held; on the 2-core bench machine under load a bare
 * text area's key took 9 ms (p50) with 4 K characters, 14 ms with 8 K, 52 ms
 * with 16 K and seconds with 1 M (bench/README.md, P8). */
export const PASTE_CHIP_CHARS = 8 * 1024;

/** A large pasted text held beside the composer's text area. */
export interface PastedText {
  /** Distinguishes chips while the composer holds them (never sent). */
  id: number;
  text: string;
  lines: number;
  /** Size of the text in UTF-8, as it goes to the model. */
  bytes: number;
  /** The first line that is not blank, cut to a short preview. */
  preview: string;
}

export const isLargePaste = (text: string): boolean => text.length > PASTE_CHIP_CHARS;

/** Lines of a text: a last line break does not start another line. */
export function countLines(text: string): number {
  if (text === "") return 0;
  let n = 1;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) n++;
  return text.endsWith("\n") ? n - 1 : n;
}

/** UTF-8 length of a string without encoding it. */
export function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

const PREVIEW_CHARS = 60;

function firstLine(text: string): string {
  // Only the start of the text is looked at: a preview needs no more.
  const head = text.slice(0, 4096);
  const line = head.split("\n").find((l) => l.trim() !== "") ?? "";
  const trimmed = line.trim();
  return trimmed.length > PREVIEW_CHARS ? trimmed.slice(0, PREVIEW_CHARS) + "…" : trimmed;
}

export function makePasted(id: number, text: string): PastedText {
  return { id, text, lines: countLines(text), bytes: utf8Length(text), preview: firstLine(text) };
}

/** Size for a chip: bytes, KB or MB (1,024 steps), one decimal above bytes. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The prompt sent for a draft: the typed text, then each pasted text in the
 * order pasted, separated by one blank line. Empty typed text adds nothing,
 * so a lone chip is sent exactly as pasted; every text is kept as it is
 * (no trimming). */
export function promptWithPasted(typed: string, pasted: readonly PastedText[]): string {
  const parts = typed === "" ? [] : [typed];
  for (const p of pasted) parts.push(p.text);
  return parts.join("\n\n");
}
