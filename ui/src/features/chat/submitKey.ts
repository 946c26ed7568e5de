/** The parts of a key press that the Enter rule reads. */
export interface KeyPress {
  key: string;
  keyCode: number;
  isComposing?: boolean;
}

/** Enter sends, except while an input method owns the key: key code 229,
 * a press marked as part of a composition, or a composition under way in the
 * page. Modifier keys are not examined. */
export function shouldSubmit(e: KeyPress, composing: boolean): boolean {
  return e.key === "Enter" && e.keyCode !== 229 && !e.isComposing && !composing;
}
