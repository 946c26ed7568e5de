import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Search } from "lucide-react";
import { client } from "@/bridge/bridge";
import type { MessageHit, SearchIndexProgress, Session } from "@/bridge/types";
import { ScrollArea } from "@/components/ui/scroll-area";
import { ROW_GAP_PX, OVERSCAN_PX, rowOffsets, rowWindow } from "@/features/sidebar/rowWindow";
import { filterSidebarRows, labelSessions, prepareFilter } from "@/features/sidebar/sessionRows";
import { splitSnippet } from "@/features/sidebar/snippet";
import { useFieldClipboard } from "@/lib/clipboard";
import { cn } from "@/lib/utils";
import { LOGO_DATA_URI } from "./logo";
import { RenameDialog } from "./RenameDialog";
import { SessionMenu } from "./SessionMenu";
import { toggleMaximise } from "@/features/window/maximise";

export interface SessionSidebarHandle {
  hideOrShow(): void;
  updateSessions(sessions: Session[]): void;
  setSessionID(uuid: string): void;
  /** Shows the sidebar when hidden and puts the keyboard focus in its search box. */
  focusSearch(): void;
  /** UUID of the highlighted session, "" when no row is highlighted. */
  readonly sessionID: string;
}

export interface SessionSidebarProps {
  onChangeSession: (uuid: string, instruction: string) => void;
  /** A message found by the search was chosen: open its session there. */
  onOpenMessage?: (uuid: string, instruction: string, msgUUID: string) => void;
}

/** How many message hits the search shows, and how long typing rests first. */
export const MESSAGE_HITS = 50;
export const SEARCH_REST_MS = 150;
/** While the index is being built, the search is asked again this often. */
export const PROGRESS_POLL_MS = 1000;

/** The message search for the filter text: hits for the text typed (none
 * for an empty one) and the index's progress while it is being built. */
function useMessageSearch(filter: string) {
  const [found, setFound] = useState<{ query: string; hits: MessageHit[] }>({ query: "", hits: [] });
  const [progress, setProgress] = useState<SearchIndexProgress | null>(null);
  const [tick, setTick] = useState(0);
  const active = filter.trim() !== "";
  useEffect(() => {
    if (!active) return;
    let live = true;
    const timer = setTimeout(() => {
      client.SearchMessages(filter, MESSAGE_HITS).then(
        (hits) => {
          if (live) setFound({ query: filter, hits: Array.isArray(hits) ? hits : [] });
        },
        () => {},
      );
      client.SearchIndexProgress().then(
        (p) => {
          if (live) setProgress(p ?? null);
        },
        () => {},
      );
    }, SEARCH_REST_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [filter, active, tick]);
  const running = active && !!progress?.running;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setTick((n) => n + 1), PROGRESS_POLL_MS);
    return () => clearInterval(timer);
  }, [running]);
  return { hits: active && found.query === filter ? found.hits : [], progress: running ? progress : null, active };
}

function Snippet({ text }: { text: string }) {
  return (
    <span className="line-clamp-2 break-all text-xs text-gray-500" data-testid="message-hit-snippet">
      {splitSnippet(text).map((piece, i) =>
        piece.hit ? (
          <mark key={i} className="rounded-sm bg-yellow-200 text-gray-700 dark:bg-yellow-500/30 dark:text-yellow-100">
            {piece.text}
          </mark>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </span>
  );
}

const dragRegion = { "--kestrel-draggable": "drag" } as React.CSSProperties;

const readWebClipboard = () => navigator.clipboard.readText();

/** A row's look when reached by keyboard. */
const focusRing = "outline-none focus-visible:ring-2 focus-visible:ring-ring";

/** What a key does on a sidebar row: Enter and Space open it; the menu key
 * and Shift+F10 open its menu, as a right-click does. */
export function rowKey(e: { key: string; shiftKey?: boolean }): "open" | "menu" | null {
  if (e.key === "Enter" || e.key === " ") return "open";
  if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) return "menu";
  return null;
}

/** Steps in which the list's scroll position is followed: the rows drawn
 * change only when the view has moved this far, well inside the margin of
 * rows drawn beyond the view. */
const SCROLL_STEP_PX = OVERSCAN_PX / 2;

/** The scroll position (in steps) and height of a scrolling element, kept
 * up to date; 0 height until it is laid out. */
function useViewOf(ref: React.RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => {
      const top = Math.floor(el.scrollTop / SCROLL_STEP_PX) * SCROLL_STEP_PX;
      const height = el.clientHeight;
      setView((v) => (v.top === top && v.height === height ? v : { top, height }));
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(read) : null;
    resize?.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      resize?.disconnect();
    };
  }, [ref]);
  return view;
}

interface OpenMenu {
  session: Session;
  x: number;
  y: number;
}

/** The left column: searchable sessions grouped by age, with rename and delete. */
export const SessionSidebar = forwardRef<SessionSidebarHandle, SessionSidebarProps>(function SessionSidebar({ onChangeSession, onOpenMessage }, ref) {
  const { t } = useTranslation();
  const [hidden, setHidden] = useState(false);
  const [sessions, setSessions] = useState<Session[]>([]);
  const [sessionID, setSessionIDState] = useState("");
  const [filter, setFilter] = useState("");
  const [menu, setMenu] = useState<OpenMenu | null>(null);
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

  // Labelling is done once per list, language and day; a keystroke in the
  // filter only matches names.
  const day = new Date().toDateString();
  const labelled = useMemo(() => labelSessions(sessions, t), [sessions, t, day]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(() => filterSidebarRows(labelled, filter), [labelled, filter]);
  // Only the rows near the view are drawn; the others are room above and
  // below them, so thousands of sessions cost what a screenful does.
  const offsets = useMemo(() => rowOffsets(rows), [rows]);
  const viewportRef = useRef<HTMLDivElement>(null);
  const view = useViewOf(viewportRef);
  const shown = rowWindow(offsets, view.top, view.height, OVERSCAN_PX + SCROLL_STEP_PX);
  const search = useMessageSearch(filter);
  const openHit = (hit: MessageHit) => {
    const instruction = sessions.find((s) => s.uuid === hit.sessionUUID)?.instruction ?? "";
    onOpenMessage?.(hit.sessionUUID, instruction, hit.msgUUID);
  };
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

      <div
        className={cn(
          "mx-auto mb-2 mt-4 flex w-[90%] shrink-0 items-center rounded-md border border-gray-200 bg-background px-2 text-[11px] focus-within:ring-2 focus-within:ring-ring",
          hidden && "hidden",
        )}
      >
        <input
          ref={searchRef}
          type="search"
          className="h-7 min-w-0 flex-1 bg-transparent outline-none placeholder:text-gray-400"
          placeholder={t("search")}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onFocus={() => prepareFilter(labelled)}
        />
        <Search className="h-3.5 w-3.5 shrink-0 opacity-50" aria-hidden />
      </div>

      <ScrollArea className={cn("min-h-0 flex-1", hidden && "hidden")} viewportRef={viewportRef}>
        <ul
          className="w-[208px] select-none space-y-1 px-2 text-sm"
          data-testid="session-list"
          style={shown.before > 0 ? { paddingTop: shown.before } : undefined}
        >
          {rows.slice(shown.start, shown.end).map((row, n) => {
            const i = shown.start + n;
            return row.kind === "header" ? (
              <li key={`h-${i}`} role="presentation" className="pointer-events-none pb-1 pl-1 text-xs tracking-wider opacity-60">
                {row.label}
              </li>
            ) : (
              <li
                key={row.session.uuid || `s-${i}`}
                data-testid="session-row"
                data-uuid={row.session.uuid}
                aria-current={row.session.uuid === sessionID ? "true" : undefined}
                tabIndex={0}
                className={cn(
                  "flex h-8 cursor-pointer items-center rounded-md pl-3 pr-1 text-gray-600",
                  focusRing,
                  hidden && "hidden",
                  row.session.uuid === sessionID ? "bg-neutral-200 dark:bg-gray-200 dark:text-gray-900" : "bg-transparent",
                )}
                onClick={() => onChangeSession(row.session.uuid, row.session.instruction)}
                onKeyDown={(e) => {
                  const key = rowKey(e);
                  if (key === null) return;
                  e.preventDefault();
                  if (key === "open") onChangeSession(row.session.uuid, row.session.instruction);
                  else {
                    const r = e.currentTarget.getBoundingClientRect();
                    setMenu({ session: row.session, x: r.left + 16, y: r.bottom });
                  }
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ session: row.session, x: e.clientX, y: e.clientY });
                }}
              >
                <span className="truncate">{row.session.sessionName || t("unNamedSession")}</span>
              </li>
            );
          })}
          {shown.after > 0 ? (
            <li aria-hidden role="presentation" data-testid="session-list-rest" style={{ height: shown.after - ROW_GAP_PX }} />
          ) : null}
          {search.active && (search.hits.length > 0 || search.progress) ? (
            <li
              role="presentation"
              className="pointer-events-none pb-1 pl-1 pt-2 text-xs tracking-wider opacity-60"
              data-testid="message-hits-header"
            >
              {t("inMessages")}
            </li>
          ) : null}
          {search.progress ? (
            <li role="status" className="pl-1 text-xs text-gray-400" data-testid="index-progress">
              {t("indexingProgress", {
                indexed: search.progress.indexed.toLocaleString(),
                total: search.progress.total.toLocaleString(),
              })}
            </li>
          ) : null}
          {search.hits.map((hit) => (
            <li
              key={hit.msgUUID}
              data-testid="message-hit"
              data-msg-uuid={hit.msgUUID}
              tabIndex={0}
              className={cn(
                "cursor-pointer rounded-md py-1 pl-3 pr-1 text-gray-600 hover:bg-neutral-200 dark:hover:bg-gray-200",
                focusRing,
                hidden && "hidden",
              )}
              onClick={() => openHit(hit)}
              onKeyDown={(e) => {
                if (rowKey(e) !== "open") return;
                e.preventDefault();
                openHit(hit);
              }}
            >
              <div className="flex items-baseline gap-1">
                <span className="min-w-0 flex-1 truncate text-[13px]">{hit.sessionName || t("unNamedSession")}</span>
                <span className="shrink-0 text-[10px] text-gray-400">{new Date(hit.time * 1000).toLocaleDateString()}</span>
              </div>
              <Snippet text={hit.snippet} />
            </li>
          ))}
        </ul>
      </ScrollArea>

      <div className="pointer-events-none flex h-16 shrink-0 items-center gap-2 p-2">
        <img src={LOGO_DATA_URI} alt="Kestrel" width={48} height={48} className="h-12 w-12 shrink-0" />
        <div className="min-w-0 leading-tight">
          <div className="font-serif text-sm font-light">Kestrel</div>
          <div className="truncate text-xs font-light text-gray-500">{t("appDescription")}</div>
        </div>
      </div>

      {menu && <SessionMenu key={`${menu.session.uuid}-${menu.x}-${menu.y}`} {...menu} onClose={closeMenu} />}
      <RenameDialog />
    </aside>
  );
});
