import { useEffect, useRef } from "react";

import { overlayOpen, shortcutFor, type ShortcutAction } from "./shortcutKeys";

export { overlayOpen, SHORTCUTS, shortcutFor, type Shortcut, type ShortcutAction, type ShortcutPress, type ShortcutState } from "./shortcutKeys";

export type ShortcutHandlers = Record<ShortcutAction, () => void>;

/**
 * Listens for the page's shortcuts on the window. The listener runs after
 * the page's own handlers (bubbling, on the window): a press they used (a
 * dialog or menu closed by Escape, the composer's own Escape) is marked
 * handled and left alone. `composerEmpty` is read at each press.
 */
export function usePageShortcuts(handlers: ShortcutHandlers, composerEmpty: () => boolean): void {
  const latest = useRef({ handlers, composerEmpty });
  useEffect(() => {
    latest.current = { handlers, composerEmpty };
  });
  useEffect(() => {
    let composing = false;
    const start = () => (composing = true);
    const end = () => (composing = false);
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const action = shortcutFor(e, { composing, composerEmpty: latest.current.composerEmpty(), overlayOpen: overlayOpen() });
      if (action === null) return;
      // Escape passes through when there is nothing for it to do.
      if (action !== "escape") e.preventDefault();
      latest.current.handlers[action]();
    };
    window.addEventListener("compositionstart", start);
    window.addEventListener("compositionend", end);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("compositionstart", start);
      window.removeEventListener("compositionend", end);
      window.removeEventListener("keydown", onKey);
    };
  }, []);
}
