import { forwardRef, useCallback, useState } from "react";
import type { MessageHit, Session } from "@/bridge/types";
import { ScrollArea } from "@/components/ui/scroll-area";
import { ROW_GAP_PX } from "@/features/sidebar/rowWindow";
import { prepareFilter, sessionInstruction } from "@/features/sidebar/sessionRows";
import { useMessageSearch } from "@/features/sidebar/useMessageSearch";
import { useSidebarHandle, type SessionSidebarHandle } from "@/features/sidebar/useSidebarHandle";
import { useSidebarRows } from "@/features/sidebar/useSidebarRows";
import { useFieldClipboard } from "@/lib/clipboard";
import { cn } from "@/lib/utils";
import { MessageHits } from "./MessageHits";
import { RenameDialog } from "./RenameDialog";
import { SearchBox } from "./SearchBox";
import { SessionListRow } from "./SessionListRow";
import { SessionMenu } from "./SessionMenu";
import { SidebarBrand } from "./SidebarBrand";
import { toggleMaximise } from "@/features/window/maximise";

export type { SessionSidebarHandle };

export interface SessionSidebarProps {
  onChangeSession: (uuid: string, instruction: string) => void;
  /** A message found by the search was chosen: open its session there. */
  onOpenMessage?: (uuid: string, instruction: string, msgUUID: string) => void;
}

const dragRegion = { "--kestrel-draggable": "drag" } as React.CSSProperties;

const readWebClipboard = () => navigator.clipboard.readText();

interface OpenMenu {
  session: Session;
  x: number;
  y: number;
}

/** The left column: searchable sessions grouped by age, with rename and delete. */
export const SessionSidebar = forwardRef<SessionSidebarHandle, SessionSidebarProps>(function SessionSidebar({ onChangeSession, onOpenMessage }, ref) {
  const { hidden, sessions, sessionID, searchRef } = useSidebarHandle(ref);
  const [filter, setFilter] = useState("");
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const { labelled, rows, shown, viewportRef } = useSidebarRows(sessions, filter);
  const search = useMessageSearch(filter);
  const openSession = (session: Session) => onChangeSession(session.uuid, session.instruction);
  const openMenu = (session: Session, x: number, y: number) => setMenu({ session, x, y });
  const openHit = (hit: MessageHit) => onOpenMessage?.(hit.sessionUUID, sessionInstruction(sessions, hit.sessionUUID), hit.msgUUID);
  const closeMenu = useCallback(() => setMenu(null), []);

  // macOS clipboard shortcuts for the search box, reading the web view's clipboard.
  useFieldClipboard(searchRef, setFilter, readWebClipboard);

  return (
    <aside
      data-testid="session-sidebar"
      data-hidden={hidden}
      className="flex h-full shrink-0 flex-col overflow-hidden bg-gray-100 transition-[width] duration-200"
      style={{ width: hidden ? 0 : 208 }}
    >
      <div className="h-8 shrink-0 bg-transparent" style={dragRegion} onDoubleClick={toggleMaximise} />

      <SearchBox ref={searchRef} value={filter} hidden={hidden} onChange={setFilter} onFocus={() => prepareFilter(labelled)} />

      <ScrollArea className={cn("min-h-0 flex-1", hidden && "hidden")} viewportRef={viewportRef}>
        <ul
          className="w-[208px] select-none space-y-1 px-2 text-sm"
          data-testid="session-list"
          style={shown.before > 0 ? { paddingTop: shown.before } : undefined}
        >
          {rows.slice(shown.start, shown.end).map((row, n) => {
            const i = shown.start + n;
            return (
              <SessionListRow
                key={row.kind === "header" ? `h-${i}` : row.session.uuid || `s-${i}`}
                row={row}
                current={row.kind === "session" && row.session.uuid === sessionID}
                hidden={hidden}
                onOpen={openSession}
                onMenu={openMenu}
              />
            );
          })}
          {shown.after > 0 ? (
            <li aria-hidden role="presentation" data-testid="session-list-rest" style={{ height: shown.after - ROW_GAP_PX }} />
          ) : null}
          <MessageHits search={search} hidden={hidden} onOpen={openHit} />
        </ul>
      </ScrollArea>

      <SidebarBrand />

      {menu && <SessionMenu key={`${menu.session.uuid}-${menu.x}-${menu.y}`} {...menu} onClose={closeMenu} />}
      <RenameDialog />
    </aside>
  );
});
