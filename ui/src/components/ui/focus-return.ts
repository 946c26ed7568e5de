import { useRef } from "react";

/**
 * Gives the keyboard focus back, when a dialog or sheet closes, to the
 * element that had it when the dialog opened: its trigger, or whatever the
 * user was in when a shortcut or a menu opened it (the primitive alone goes
 * back to its trigger only, and to nothing when it has none). Pass the
 * handlers to the primitive's content; the screen's own ones run first.
 */
export function useFocusReturn(
  onOpenAutoFocus?: (e: Event) => void,
  onCloseAutoFocus?: (e: Event) => void,
): { onOpenAutoFocus: (e: Event) => void; onCloseAutoFocus: (e: Event) => void } {
  const before = useRef<HTMLElement | null>(null);
  return {
    onOpenAutoFocus: (e) => {
      // Called before the focus moves into the content.
      const active = document.activeElement;
      before.current = active instanceof HTMLElement && active !== document.body ? active : null;
      onOpenAutoFocus?.(e);
    },
    onCloseAutoFocus: (e) => {
      onCloseAutoFocus?.(e);
      if (e.defaultPrevented) return;
      const target = before.current;
      before.current = null;
      if (target?.isConnected) {
        e.preventDefault();
        target.focus();
      }
    },
  };
}
