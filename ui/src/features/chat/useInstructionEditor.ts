import { useCallback, useEffect, useRef, useState } from "react";

/** The instruction editor may confirm only a changed, non-empty text. */
export function canConfirmInstruction(edit: string, confirmed: string): boolean {
  return edit !== "" && edit !== confirmed;
}

export interface InstructionEditor {
  open: boolean;
  /** Shown see-through: while closed, and just after opening (it fades in). */
  faded: boolean;
  /** The text in the editor, and the one last confirmed. */
  edit: string;
  confirmed: string;
  setEdit(text: string): void;
  /** The session's instruction, shown and taken as confirmed. */
  setPrompt(text: string | null | undefined): void;
  toggle(): void;
  close(): void;
  /** Takes the edited text, closes, and hands it to `onConfirm`. */
  confirm(): void;
}

/** The session instruction's editor under the header: open or closed, its
 * text, and the fade-in when it opens. */
export function useInstructionEditor(onConfirm: (text: string) => void): InstructionEditor {
  const [open, setOpen] = useState(false);
  const [faded, setFaded] = useState(true);
  const [edit, setEdit] = useState("");
  const [confirmed, setConfirmed] = useState("");
  const fadeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (fadeTimer.current) clearTimeout(fadeTimer.current);
    },
    [],
  );

  const close = useCallback(() => {
    if (fadeTimer.current) clearTimeout(fadeTimer.current);
    setOpen(false);
    setFaded(true);
  }, []);

  const toggle = () => {
    if (fadeTimer.current) clearTimeout(fadeTimer.current);
    if (open) {
      setOpen(false);
      setFaded(true);
    } else {
      setOpen(true);
      fadeTimer.current = setTimeout(() => setFaded(false), 300);
    }
  };

  const confirm = () => {
    setConfirmed(edit);
    close();
    onConfirm(edit);
  };

  const setPrompt = useCallback((text: string | null | undefined) => {
    setEdit(text ?? "");
    setConfirmed(text ?? "");
  }, []);

  return { open, faded, edit, confirmed, setEdit, setPrompt, toggle, close, confirm };
}
