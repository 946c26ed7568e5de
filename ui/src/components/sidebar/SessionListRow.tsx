import { useTranslation } from "react-i18next";
import type { Session } from "@/bridge/types";
import { rowKey } from "@/features/sidebar/rowKey";
import type { SidebarRow } from "@/features/sidebar/sessionRows";
import { cn } from "@/lib/utils";
import { focusRing } from "./rowFocus";

export interface SessionListRowProps {
  row: SidebarRow<Session>;
  /** The row's session is the one open. */
  current: boolean;
  hidden: boolean;
  onOpen: (session: Session) => void;
  /** The row's menu is asked for, to open at (x, y) in window coordinates. */
  onMenu: (session: Session, x: number, y: number) => void;
}

/** A row of the session list: a date group's header, or a session opened by
 * a click or Enter, with its menu on a right-click or the menu key. */
export function SessionListRow({ row, current, hidden, onOpen, onMenu }: SessionListRowProps) {
  const { t } = useTranslation();
  if (row.kind === "header") {
    return (
      <li role="presentation" className="pointer-events-none pb-1 pl-1 text-xs tracking-wider opacity-60">
        {row.label}
      </li>
    );
  }
  const { session } = row;
  return (
    <li
      data-testid="session-row"
      data-uuid={session.uuid}
      aria-current={current ? "true" : undefined}
      tabIndex={0}
      className={cn(
        "flex h-8 cursor-pointer items-center rounded-md pl-3 pr-1 text-gray-600",
        focusRing,
        hidden && "hidden",
        current ? "bg-neutral-200 dark:bg-gray-200 dark:text-gray-900" : "bg-transparent",
      )}
      onClick={() => onOpen(session)}
      onKeyDown={(e) => {
        const key = rowKey(e);
        if (key === null) return;
        e.preventDefault();
        if (key === "open") onOpen(session);
        else {
          const r = e.currentTarget.getBoundingClientRect();
          onMenu(session, r.left + 16, r.bottom);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(session, e.clientX, e.clientY);
      }}
    >
      <span className="truncate">{session.sessionName || t("unNamedSession")}</span>
    </li>
  );
}
