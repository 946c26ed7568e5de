import { useEffect, useMemo, useRef, useState } from "react";
import { app, client, platform, runtime } from "@/bridge/bridge";
import { subscribeOnly, unsubscribe } from "@/bridge/events";
import type { Session } from "@/bridge/types";
import { ChatPanel, type ChatPanelHandle } from "@/components/chat/ChatPanel";
import { preloadMarkdown } from "@/components/chat/LazyMarkdownView";
import { SettingsSheet, type SettingsSheetHandle } from "@/components/settings/SettingsSheet";
import { DeleteSessionDialog } from "@/components/page/DeleteSessionDialog";
import { TopLeftButtons, topLeftButtonClass } from "@/components/page/TopLeftButtons";
import { SessionSidebar, type SessionSidebarHandle } from "@/components/sidebar/SessionSidebar";
import type { HeldSettings } from "@/features/settings/settingsForm";
import { usePageShortcuts } from "@/lib/shortcuts";
import { onPageEvent } from "@/lib/pageEvents";
import {
  deleteSession,
  newSession,
  refreshSessions,
  saveSettings,
  openFoundMessage,
  selectSession,
  startUp,
  storeDefaultModelChoice,
  type EngineStart,
  type PageDeps,
} from "@/features/page/flows";

export interface PageShellProps {
  /** The engine's part of start-up, when it was begun before drawing;
   * otherwise it is begun once the page is drawn. */
  engineStart?: Promise<EngineStart>;
  /** The start-up script showed the window once the engine was ready. */
  windowShown?: boolean;
}

/**
 * The page's root: lays out the sidebar and chat panel, runs the start-up
 * sequence that ends with the (hidden) window being shown, connects the
 * engine's session events to the sidebar and confirms deletions.
 */
export function PageShell({ engineStart, windowShown = false }: PageShellProps = {}) {
  const [isMac, setMac] = useState(false);
  const [conf, setConfState] = useState<HeldSettings | null>(null);
  const [firstStart, setFirstStart] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  // The record awaiting deletion, and the one the dialog shows (kept while it fades out).
  const pendingDelete = useRef<Session | null>(null);
  const [shownDelete, setShownDelete] = useState<Session | null>(null);

  const confRef = useRef<HeldSettings | null>(null);
  const chatRef = useRef<ChatPanelHandle>(null);
  const sidebarRef = useRef<SessionSidebarHandle>(null);
  const settingsRef = useRef<SettingsSheetHandle>(null);

  // A delayed step that comes due after the page was taken down does nothing.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const deps = useMemo<PageDeps>(
    () => ({
      client,
      app,
      runtime,
      platform,
      chat: () => chatRef.current,
      sidebar: () => sidebarRef.current,
      settings: () => settingsRef.current,
      conf: () => confRef.current,
      setConf: (c) => {
        confRef.current = c;
        setConfState(c);
      },
      setFirstStart,
      setMac,
      later: (fn, ms) =>
        void window.setTimeout(() => {
          if (mounted.current) fn();
        }, ms),
    }),
    [],
  );

  // Start-up runs once per page, even when effects are replayed. The
  // Markdown stack's script is fetched after it, once the window's first frame
  // is drawn: off the path to the window and to its first paint.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void startUp(deps, engineStart, windowShown).finally(() => {
      // Start-up mark (the host's --trace-startup timing): the first view is
      // drawn and the start-up sequence has run.
      performance.mark("kestrel-ready");
      requestAnimationFrame(() => setTimeout(preloadMarkdown, 0));
    });
  }, [deps, engineStart, windowShown]);

  // Each backend event name gets exactly one handler: drop, then subscribe.
  useEffect(() => {
    try {
      subscribeOnly("update-session-list", () => refreshSessions(deps));
      subscribeOnly("set-session-id", (uuid) => {
        const id = typeof uuid === "string" ? uuid : "";
        sidebarRef.current?.setSessionID(id);
        chatRef.current?.setSessionID(id);
      });
    } catch {
      // No shell to subscribe to (a page opened outside the host).
      return;
    }
    return () => {
      try {
        unsubscribe("update-session-list");
      } catch {
        /* no shell */
      }
    };
  }, [deps]);

  useEffect(() => {
    return onPageEvent("delete-session", (session) => {
      pendingDelete.current = session;
      setShownDelete(session);
      setDeleteOpen(true);
    });
  }, []);

  usePageShortcuts(
    {
      newSession: () => void newSession(deps),
      focusSearch: () => sidebarRef.current?.focusSearch(),
      openSettings: () => settingsRef.current?.open(),
      escape: () => chatRef.current?.escape(),
      copyLastReply: () => chatRef.current?.copyLastReply(),
    },
    () => chatRef.current?.composerEmpty() ?? true,
  );

  const confirmDelete = () => {
    const session = pendingDelete.current;
    if (session) deleteSession(deps, session);
    pendingDelete.current = null;
    setDeleteOpen(false);
  };

  return (
    <div className="relative h-full w-full overflow-hidden">
      <TopLeftButtons
        isMac={isMac}
        settingsTrigger={
          <SettingsSheet
            ref={settingsRef}
            conf={conf}
            firstStart={firstStart}
            saveConfig={(config, requestSettings) =>
              new Promise<void>(
                (resolve, reject) => void saveSettings(deps, config, (error) => (error === null ? resolve() : reject(error)), requestSettings),
              )
            }
            triggerClassName={topLeftButtonClass}
          />
        }
        onToggleSidebar={() => sidebarRef.current?.hideOrShow()}
        onNewSession={() => void newSession(deps)}
      />
      <div className="flex h-full w-full">
        <SessionSidebar
          ref={sidebarRef}
          onChangeSession={(uuid, instruction) => selectSession(deps, uuid, instruction)}
          onOpenMessage={(uuid, instruction, msgUUID) => openFoundMessage(deps, uuid, instruction, msgUUID)}
        />
        <div className="h-full min-w-0 flex-1">
          <ChatPanel
            ref={chatRef}
            updateSessionPrompt={(text: string) => void client.SetSessionInstruction(text, true).catch(() => {})}
            defaultModelChosen={(from: string) => void storeDefaultModelChoice(deps, from)}
          />
        </div>
      </div>
      <DeleteSessionDialog open={deleteOpen} session={shownDelete} onOpenChange={setDeleteOpen} onDelete={confirmDelete} />
    </div>
  );
}
