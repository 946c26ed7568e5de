/** Where a search hit starts and ends in a snippet from SearchMessages. */
export const HIT_START = "\u0002";
export const HIT_END = "\u0003";

export interface SnippetPiece {
  text: string;
  hit: boolean;
}

/**
 * A snippet as pieces of plain text, the hits flagged. The page draws them as
 * text nodes (marks as elements of its own); nothing in a snippet is ever
 * taken as markup. A start without an end marks the rest; stray ends are
 * dropped.
 */
export function splitSnippet(snippet: string): SnippetPiece[] {
  const pieces: SnippetPiece[] = [];
  let hit = false;
  let text = "";
  const flush = () => {
    if (text) pieces.push({ text, hit });
    text = "";
  };
  for (const ch of snippet) {
    if (ch === HIT_START || ch === HIT_END) {
      flush();
      hit = ch === HIT_START;
    } else {
      text += ch;
    }
  }
  flush();
  return pieces;
}
