// Combining marks stacked on one character. WebKit shapes and lays out a
// character with all the marks that follow it as one cluster, in time that
// grows faster than the run: 100,000 marks on one letter held the window for
// over 40 s, while the parse of that text takes milliseconds. No script
// stacks more than a few marks on a character; Unicode's Stream-Safe Text
// Format (UAX #15) bounds a run at 30. A text is drawn with every run of
// marks cut to that length (what it holds, copied or stored, is untouched).
// A cut run stays a cut run as the text grows, so a streamed text is drawn
// as the same text drawn whole.

/** Marks a character keeps in the drawing. */
export const MAX_MARKS = 30;
const LONG_RUN = new RegExp(`(\\p{M}{${MAX_MARKS}})\\p{M}+`, "gu");

/** `text` with every run of more than `MAX_MARKS` combining marks cut to
 * that many; the same string when it has none. */
export function capMarks(text: string): string {
  return text.replace(LONG_RUN, "$1");
}
