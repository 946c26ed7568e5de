import { useEffect, useRef, useState, type RefObject } from "react";
import { platform } from "@/bridge/bridge";

/** Writes text with the web view's Clipboard API; a failure is logged only. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (err) {
    console.error("Failed to copy text: ", err);
    return false;
  }
}

export type TextField = HTMLInputElement | HTMLTextAreaElement;

/** The selected part of a field's value, "" when there is none or the field
 * reports no selection positions (number inputs). */
export function selectedText(el: TextField): string {
  const { selectionStart: s, selectionEnd: e } = safeSelection(el);
  if (s === null || e === null || s === e) return "";
  return el.value.slice(s, e);
}

function safeSelection(el: TextField): { selectionStart: number | null; selectionEnd: number | null } {
  try {
    return { selectionStart: el.selectionStart, selectionEnd: el.selectionEnd };
  } catch {
    return { selectionStart: null, selectionEnd: null };
  }
}

/** Value of a field once `insert` replaced its selection (or was put at the
 * caret), and where the caret goes: right after the inserted text. Null when
 * the field reports no selection positions. */
export function spliceSelection(el: TextField, insert: string): { value: string; caret: number } | null {
  const { selectionStart: s, selectionEnd: e } = safeSelection(el);
  if (s === null || e === null) return null;
  const value = el.value.slice(0, s) + insert + el.value.slice(e);
  return { value, caret: s + insert.length };
}

/** Puts the caret once the owner has drawn the new value. */
export function placeCaret(el: TextField, caret: number): void {
  const apply = () => {
    try {
      el.setSelectionRange(caret, caret);
    } catch {
      /* fields without selection positions */
    }
  };
  apply();
  setTimeout(apply, 0);
}

export interface ClipboardCallbacks {
  onCopy: (text: string) => void;
  onPaste: () => void;
  onCut: (text: string) => void;
}

/** `ClipboardShortcuts`: on macOS only, handles Command/Control with c, v, a
 * and x for one text field (the web view there lacks the system's editing
 * menu). The default action of a press is never suppressed. */
export function useClipboardShortcuts(ref: RefObject<TextField | null>, callbacks: ClipboardCallbacks): void {
  const { onCopy, onPaste, onCut } = callbacks;
  useEffect(() => {
    let cancelled = false;
    let remove: (() => void) | null = null;
    void platform().then((p) => {
      if (cancelled || p !== "darwin") return;
      const handler = (e: KeyboardEvent) => {
        const el = ref.current;
        if (!el || !(e.metaKey || e.ctrlKey)) return;
        const aimed = e.target === el;
        if (e.key.toLowerCase() === "c") {
          const t = selectedText(el);
          if (aimed && t !== "") onCopy(t);
        } else if (e.key.toLowerCase() === "v") {
          if (aimed) onPaste();
        } else if (e.key === "a") {
          if (document.activeElement === el) el.select();
        } else if (e.key === "x") {
          const t = selectedText(el);
          if (aimed && t !== "") onCut(t);
        }
      };
      document.addEventListener("keydown", handler);
      remove = () => document.removeEventListener("keydown", handler);
    });
    return () => {
      cancelled = true;
      remove?.();
    };
  }, [ref, onCopy, onPaste, onCut]);
}

/** A text field's macOS clipboard shortcuts: copy writes the selection,
 * paste reads the clipboard through `read` and cut removes the selection; the
 * field's new value goes to `hand` and the caret follows the change. The one
 * clipboard hook of the kit's fields, the composer and the sidebar's search.
 * `take`, when given, is offered the pasted text first; when it returns true
 * the owner took the text and the field is left as it was. */
export function useFieldClipboard(
  ref: RefObject<TextField | null>,
  hand: ((value: string) => void) | undefined,
  read: (() => Promise<string>) | undefined,
  take?: (text: string) => boolean,
): void {
  const handRef = useRef(hand);
  const readRef = useRef(read);
  const takeRef = useRef(take);
  useEffect(() => {
    handRef.current = hand;
    readRef.current = read;
    takeRef.current = take;
  });
  const [callbacks] = useState<ClipboardCallbacks>(() => {
    const replaceSelection = (el: TextField, text: string) => {
      const next = spliceSelection(el, text);
      if (!next) return;
      handRef.current?.(next.value);
      placeCaret(el, next.caret);
    };
    return {
      onCopy: (t) => void writeClipboard(t),
      onPaste: () => {
        const el = ref.current;
        const reader = readRef.current;
        if (!el || !reader) return;
        void reader().then(
          (text) => {
            if (!text) console.log("pasteValue is empty");
            if (text && takeRef.current?.(text)) return;
            replaceSelection(el, text ?? "");
          },
          (err: unknown) => console.error("Failed to read clipboard: ", err),
        );
      },
      onCut: (t) => {
        const el = ref.current;
        if (!el) return;
        void writeClipboard(t);
        replaceSelection(el, "");
      },
    };
  });
  useClipboardShortcuts(ref, callbacks);
}

/** Merges a forwarded ref with a local one. */
export function assignRef<T>(ref: React.ForwardedRef<T>, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref) ref.current = value;
}
