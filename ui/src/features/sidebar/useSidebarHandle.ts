import { useEffect, useImperativeHandle, useRef, useState, type ForwardedRef } from "react";
import { client } from "@/bridge/bridge";
import type { Session } from "@/bridge/types";

export interface SessionSidebarHandle {
  hideOrShow(): void;
  updateSessions(sessions: Session[]): void;
  setSessionID(uuid: string): void;
  /** Shows the sidebar when hidden and puts the keyboard focus in its search box. */
  focusSearch(): void;
  /** UUID of the highlighted session, "" when no row is highlighted. */
  readonly sessionID: string;
}

export interface SidebarState {
  hidden: boolean;
  /** The stored sessions, as last listed. */
  sessions: Session[];
  /** UUID of the highlighted session, "" when none. */
  sessionID: string;
  /** The search box, which `focusSearch` focuses. */
  searchRef: React.RefObject<HTMLInputElement | null>;
}

/** What the page drives the sidebar by, through its handle: shown or hidden,
 * the session list (read once at the start, then handed over), the
 * highlighted session and the search box's focus. */
export function useSidebarHandle(ref: ForwardedRef<SessionSidebarHandle>): SidebarState {
  const [hidden, setHidden] = useState(false);
  const [sessions, setSessions] = useState<Session[]>([]);
  const [sessionID, setSessionIDState] = useState("");
  // The handle answers from here so that a read right after a set sees it.
  const sessionIDRef = useRef("");
  const searchRef = useRef<HTMLInputElement>(null);
  // The search box takes the focus once it is drawn (a hidden sidebar is
  // shown first).
  const [focusWanted, setFocusWanted] = useState(0);
  useEffect(() => {
    if (focusWanted === 0) return;
    searchRef.current?.focus();
    searchRef.current?.select();
  }, [focusWanted]);

  useImperativeHandle(
    ref,
    () => ({
      hideOrShow: () => setHidden((h) => !h),
      updateSessions: (list) => setSessions(Array.isArray(list) ? [...list] : []),
      setSessionID: (uuid) => {
        sessionIDRef.current = uuid;
        setSessionIDState(uuid);
      },
      focusSearch: () => {
        setHidden(false);
        setFocusWanted((n) => n + 1);
      },
      get sessionID() {
        return sessionIDRef.current;
      },
    }),
    [],
  );

  useEffect(() => {
    let live = true;
    client.ListAllSessions().then(
      (list) => {
        if (live) setSessions(Array.isArray(list) ? [...list] : []);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return { hidden, sessions, sessionID, searchRef };
}
