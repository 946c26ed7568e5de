import { useEffect, useRef, type RefObject } from "react";

/**
 * Whether an input method is composing text, tracked on the whole window:
 * a composition in any field holds Enter-to-send back until it ends. The
 * window coming back into focus puts the caret into `area`.
 */
export function useComposing(area: RefObject<HTMLTextAreaElement | null>): RefObject<boolean> {
  const composing = useRef(false);
  useEffect(() => {
    const start = () => (composing.current = true);
    const end = () => (composing.current = false);
    const focus = () => area.current?.focus();
    window.addEventListener("compositionstart", start);
    window.addEventListener("compositionend", end);
    window.addEventListener("focus", focus);
    return () => {
      window.removeEventListener("compositionstart", start);
      window.removeEventListener("compositionend", end);
      window.removeEventListener("focus", focus);
    };
  }, [area]);
  return composing;
}
