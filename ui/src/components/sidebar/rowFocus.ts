/** A row's look when reached by keyboard. */
export const focusRing = "outline-none focus-visible:ring-2 focus-visible:ring-ring";
