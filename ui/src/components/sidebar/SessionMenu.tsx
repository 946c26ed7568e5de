import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { client } from "@/bridge/bridge";
import type { Session } from "@/bridge/types";
import { emitPageEvent } from "@/lib/pageEvents";

export interface SessionMenuProps {
  session: Session;
  /** Pointer position in window coordinates. */
  x: number;
  y: number;
  onClose: () => void;
}

/** Width of the menu: the English texts need more room than the others. */
export function sessionMenuWidth(language: string): number {
  return language === "en" ? 144 : 112;
}

/**
 * Top edge of a menu opened at `y`: it opens upward by its own height when
 * its bottom would otherwise pass the bottom of the window.
 */
export function sessionMenuTop(y: number, height: number, windowHeight: number): number {
  return y + height > windowHeight ? y - height : y;
}

/** Right-click menu of a session row: rename, delete, export. */
export function SessionMenu({ session, x, y, onClose }: SessionMenuProps) {
  const { t, i18n } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(y);

  useLayoutEffect(() => {
    const height = ref.current?.offsetHeight ?? 0;
    setTop(sessionMenuTop(y, height, window.innerHeight));
  }, [y]);

  // Keyboard: the first item takes the focus when the menu opens; the arrow
  // keys move between the items, Escape closes the menu; the focus goes back
  // to where it was (the row the menu was opened from).
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  const onKeyDown = (e: React.KeyboardEvent) => {
    const items = Array.from(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === "Escape" || e.key === "Tab") {
      e.preventDefault();
      onClose();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      items[e.key === "Home" ? 0 : items.length - 1]?.focus();
    }
  };

  // Any mouse press outside the menu closes it.
  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      onClose();
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [onClose]);

  const rename = () => {
    emitPageEvent("rename-session", session);
    onClose();
  };
  const remove = () => {
    onClose();
    emitPageEvent("delete-session", session);
  };

  // The engine asks for the path in the native save dialog; a failure or a
  // cancel leaves nothing to show.
  const exportAs = (format: "md" | "json") => {
    onClose();
    client.ExportSession(session.uuid, format).catch(() => {});
  };

  const item =
    "w-full cursor-default rounded-md px-2 py-1.5 text-left text-sm text-gray-600 outline-none hover:bg-gray-200 focus-visible:bg-gray-200 focus-visible:ring-2 focus-visible:ring-ring";
  return (
    <div
      ref={ref}
      role="menu"
      data-testid="session-menu"
      className="fixed z-50 rounded-md border border-gray-200 bg-gray-50 p-1 shadow-md animate-[fade-in_300ms_ease-out]"
      style={{ left: x, top, width: sessionMenuWidth(i18n.language) }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    >
      <button type="button" role="menuitem" className={item} onClick={rename}>
        {t("rename")}
      </button>
      <button type="button" role="menuitem" className={item} onClick={remove}>
        {t("deleteSession")}
      </button>
      <button type="button" role="menuitem" className={item} onClick={() => exportAs("md")}>
        {t("exportMarkdown")}
      </button>
      <button type="button" role="menuitem" className={item} onClick={() => exportAs("json")}>
        {t("exportJson")}
      </button>
    </div>
  );
}
