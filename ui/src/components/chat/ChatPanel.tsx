import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Bot, Languages, Maximize2, Minus, Pin, PinOff, ScrollText, X } from "lucide-react";
import { ThemeMenu } from "./ThemeMenu";
import { client, platform, runtime, subscribeOnly } from "@/bridge/bridge";
import type { ChatMessageEvent, FileInfo, GeminiMessageRecord, ReplyExtraEvent } from "@/bridge/types";
import { extrasById } from "@/features/chat/extras";
import { chooseLanguage, LANGUAGES, type LanguageCode } from "@/i18n";
import { uuidV4 } from "@/lib/uuid";
import { cn } from "@/lib/utils";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuRadioGroup, DropdownMenuRadioItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Textarea } from "@/components/ui/textarea";
import { Toggle } from "@/components/ui/toggle";
import { Tooltip } from "@/components/ui/tooltip";
import { Composer, type ComposerHandle } from "./Composer";
import { MessageList, type MessageListHandle } from "./MessageList";
import { ModelUnavailableNotice, ReplyActionsContext, type ReplyActions } from "./ReplyExtras";
import { DEFAULT_MODEL } from "@/features/settings/settingsForm";
import { lastReplyCopyText, messageToDisplay, recordToDisplay, type DisplayMessage } from "@/features/chat/messages";
import { writeClipboard } from "@/lib/clipboard";

export interface ChatPanelHandle {
  createNewSession(): void;
  loadHistorySession(uuid: string): void;
  setModel(name: string): void;
  setModels(names: string[]): void;
  setModelIfNotModelSelected(name: string): void;
  setSessionPrompt(text?: string | null): void;
  /** The engine's current session ("set-session-id"), which a branch copies. */
  setSessionID(uuid: string): void;
  /** Escape outside the composer, as in it: leaves editing a prompt, else
   * stops a streaming reply. */
  escape(): void;
  /** Copies the last reply as its copy button does. */
  copyLastReply(): void;
  /** The composer holds no text. */
  composerEmpty(): boolean;
}

export interface ChatPanelProps {
  /** Called with the instruction the user confirmed in the prompt editor. */
  updateSessionPrompt: (text: string) => void;
  /** The user switched away from `from`, a model no longer served, to the
   * default model: the stored default changes too when it names `from`. */
  defaultModelChosen?: (from: string) => void;
}

/** The prompt just before the reply `replyId` among the entries. */
export function promptBefore(entries: readonly DisplayMessage[], replyId: string): DisplayMessage | undefined {
  const at = entries.findIndex((m) => m.id === replyId);
  return at > 0 && entries[at - 1].role === "user" ? entries[at - 1] : undefined;
}

/** The selected model is missing from a model list that arrived. */
export function modelMissingFromList(model: string, models: readonly string[]): boolean {
  return model !== "" && models.length > 0 && !models.includes(model);
}

/**
 * Puts the pieces of replies into the entries they belong to. The engine
 * answers prompts first come, first served, so a reply that starts ("add")
 * answers the oldest prompt sent from this page that is still waiting; it is
 * drawn right after that prompt, or dropped when the prompt is no longer on
 * screen (another session opened, a new one started). Later pieces
 * ("append") go to the entry with their message id, or are dropped with it.
 */
export class ReplyRouter {
  // Prompts waiting for their reply; `replaces` marks a reply asked again,
  // whose new reply takes the place of the entry `id`.
  private waiting: { id: string; replaces: boolean }[] = [];
  /** Replies started and not finished yet. */
  private live = new Set<string>();
  /** Those started by an extra (thoughts come before the reply's text):
   * their "add" continues them. */
  private startedByExtra = new Set<string>();

  /** A prompt went to the engine. */
  sent(promptId: string): void {
    this.waiting.push({ id: promptId, replaces: false });
  }

  /** The reply `replyId` is asked again. */
  regenerating(replyId: string): void {
    this.waiting.push({ id: replyId, replaces: true });
  }

  /** The prompt's exchange is over (its call settled): a prompt whose call
   * failed before any reply piece waits no more. */
  settled(promptId: string): void {
    this.waiting = this.waiting.filter((w) => w.id !== promptId);
  }

  /** See applyExtra. */
  extra(list: MessageListHandle | null, ev: ReplyExtraEvent): void {
    if (!this.live.has(ev.id)) {
      const next = this.waiting.shift();
      if (next === undefined) return;
      this.live.add(ev.id);
      this.startedByExtra.add(ev.id);
      this.start(list, next, { role: "model", message: "", id: ev.id, isError: false, errInfo: "", finished: false });
    }
    list?.addExtra(ev);
  }

  /** Applies one "chat-message" event; unknown actions are ignored. */
  apply(list: MessageListHandle | null, ev: ChatMessageEvent | null | undefined): void {
    if (!ev || !ev.message) return;
    if (ev.message.finished) this.live.delete(ev.message.id);
    else if (ev.action === "add") this.live.add(ev.message.id);
    if (ev.action === "add" && this.startedByExtra.delete(ev.message.id)) {
      list?.appendReply(messageToDisplay(ev.message));
    } else if (ev.action === "add") {
      const next = this.waiting.shift();
      if (next !== undefined) this.start(list, next, messageToDisplay(ev.message));
    } else if (ev.action === "append") {
      list?.appendReply(messageToDisplay(ev.message));
    }
  }

  /** Draws a starting reply after its prompt, or in the place of the reply
   * it asks again. */
  private start(list: MessageListHandle | null, next: { id: string; replaces: boolean }, m: DisplayMessage): void {
    if (next.replaces) list?.replaceReply(next.id, m);
    else list?.addReply(next.id, m);
  }
}

/**
 * Applies one "chat-message-extra" event. An extra that comes before its
 * reply's first "chat-message" (thought summaries do) starts the reply, as
 * "add" would, with no text yet; that "add" then continues it. The engine
 * never sends an extra after the reply's last piece.
 */
export function applyExtra(router: ReplyRouter, list: MessageListHandle | null, ev: ReplyExtraEvent | null | undefined): void {
  if (!ev || typeof ev.id !== "string") return;
  router.extra(list, ev);
}

/**
 * The stored id of the prompt `promptId` on screen. A prompt drawn from the
 * store carries it; one sent from this page carries an id of the page's own,
 * and is then the stored user record just before its reply (`replyId`, the
 * entry after it, whose id the engine gave).
 */
export function storedPromptId(records: GeminiMessageRecord[], promptId: string, replyId: string | undefined): string | undefined {
  if (records.some((r) => r.MsgUUID === promptId && r.Role === "user")) return promptId;
  const at = replyId === undefined ? -1 : records.findIndex((r) => r.MsgUUID === replyId);
  return at > 0 && records[at - 1].Role === "user" ? records[at - 1].MsgUUID : undefined;
}

/** The instruction editor may confirm only a changed, non-empty text. */
export function canConfirmInstruction(edit: string, confirmed: string): boolean {
  return edit !== "" && edit !== confirmed;
}

const menuContent = "kestrel-scroll max-h-[14rem] max-w-[19rem] overflow-y-auto";
const stopDouble = (e: React.MouseEvent) => e.stopPropagation();

/** `ChatPanel`: header, instruction editor, message list and composer. */
export const ChatPanel = forwardRef<ChatPanelHandle, ChatPanelProps>(function ChatPanel({ updateSessionPrompt, defaultModelChosen }, ref) {
  const { t, i18n } = useTranslation();
  const [model, setModel] = useState("");
  const [models, setModels] = useState<string[]>([]);
  const [mac, setMac] = useState(false);
  const [maximised, setMaximised] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [instructionOpen, setInstructionOpen] = useState(false);
  const [faded, setFaded] = useState(true);
  const [edit, setEdit] = useState("");
  const [confirmed, setConfirmed] = useState("");
  const [language, setLanguage] = useState(i18n.language);
  // Prompts sent from this page whose exchange has not ended yet.
  const [inFlight, setInFlight] = useState(0);
  const busy = useRef(false);
  busy.current = inFlight > 0;
  const listRef = useRef<MessageListHandle>(null);
  const composerRef = useRef<ComposerHandle>(null);
  const fadeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const router = useRef(new ReplyRouter());
  // Session loads: each one made or a new session started supersedes the
  // loads before it, whose answers are then dropped; the engine is asked in
  // the same order, one load after the other, so the session it holds is
  // the one shown.
  const loads = useRef<{ latest: number; chain: Promise<unknown> }>({ latest: 0, chain: Promise.resolve() });
  const sessionId = useRef("");
  // The prompt being edited in the composer: sending it makes a branch.
  const [editing, setEditing] = useState<string | null>(null);
  const editingRef = useRef<string | null>(null);
  editingRef.current = editing;

  // Opens a stored session: the engine first, then its records. True once
  // it is on screen; false when a later load or a failure came first.
  const showSession = useCallback((uuid: string): Promise<boolean> => {
    const l = loads.current;
    const mine = ++l.latest;
    const current = () => l.latest === mine;
    const shown = l.chain
      .then(() => (current() ? client.LoadSavedSession(uuid) : undefined))
      .then(() => (current() ? client.GetHistoryMessageRecord(uuid) : undefined))
      .then(async (records) => {
        if (!current()) return false;
        // Without its extras the conversation is still shown.
        const extras = extrasById(await client.GetReplyExtras(uuid).catch(() => []));
        if (!current()) return false;
        listRef.current?.loadMsgs(
          (records ?? []).map((r) => {
            const m = recordToDisplay(r);
            const e = extras.get(m.id);
            return e ? { ...m, extras: e } : m;
          }),
        );
        composerRef.current?.disableTools();
        return true;
      })
      .catch(() => false);
    l.chain = shown;
    return shown;
  }, []);

  useImperativeHandle(
    ref,
    () => ({
      setSessionID(uuid: string) {
        sessionId.current = uuid;
      },
      createNewSession() {
        // Another conversation: a prompt being edited stays as a plain draft.
        setEditing(null);
        loads.current.latest++;
        listRef.current?.reset();
        composerRef.current?.disableTools();
      },
      loadHistorySession(uuid: string) {
        setEditing(null);
        void showSession(uuid);
      },
      setModel: (name) => setModel(name),

      setModels: (names) => setModels(names ?? []),
      setModelIfNotModelSelected: (name) => setModel((cur) => (cur === "" ? name : cur)),
      setSessionPrompt(text) {
        setEdit(text ?? "");
        setConfirmed(text ?? "");
      },
      escape() {
        if (editingRef.current !== null) {
          setEditing(null);
          composerRef.current?.clear();
        } else if (busy.current) {
          void client.StopMessageStream().catch(() => {});
        }
      },
      copyLastReply() {
        const text = lastReplyCopyText(listRef.current?.entries() ?? [], t("requestError"));
        if (text !== null) void writeClipboard(text);
      },
      composerEmpty: () => composerRef.current?.isEmpty() ?? true,
    }),
    [showSession, t],
  );

  // Exactly one handler per backend event: drop every handler, then subscribe.
  useEffect(() => {
    subscribeOnly("chat-message", (ev) => router.current.apply(listRef.current, ev as ChatMessageEvent));
    subscribeOnly("chat-message-extra", (ev) => applyExtra(router.current, listRef.current, ev as ReplyExtraEvent));
    subscribeOnly("chat-change-model", (name) => setModel(String(name ?? "")));
    return () => {
      runtime.EventsOff("chat-message");
      runtime.EventsOff("chat-message-extra");
      runtime.EventsOff("chat-change-model");
    };
  }, []);

  // After every drawing: the platform, and whether the window is maximised.
  // State is only set when the answer differs, so the answers do not cause
  // further drawings.
  const seen = useRef({ mac, maximised });
  seen.current = { mac, maximised };
  useEffect(() => {
    let live = true;
    void platform().then((p) => {
      if (live && seen.current.mac !== (p === "darwin")) setMac(p === "darwin");
    });
    runtime.WindowIsMaximised().then(
      (m) => {
        if (live && seen.current.maximised !== Boolean(m)) setMaximised(Boolean(m));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  });

  useEffect(
    () => () => {
      if (fadeTimer.current) clearTimeout(fadeTimer.current);
    },
    [],
  );

  const sendPrompt = useCallback((text: string, files: FileInfo[]) => {
    const id = uuidV4();
    const settled = () => {
      router.current.settled(id);
      setInFlight((n) => n - 1);
    };
    // A prompt the engine refused to send (an attachment changed since it
    // was chosen; the failed reply says which) goes back into an empty
    // composer, with the files that can still be attached.
    const refused = () => {
      settled();
      if (editingRef.current === null) composerRef.current?.offerAgain(text, files);
    };
    router.current.sent(id);
    setInFlight((n) => n + 1);
    void client.SendMessageStream(text).then(settled, refused);
    listRef.current?.addMsg({ role: "user", message: text, id, files });
  }, []);

  // An edited prompt goes into a new session holding every message before
  // it, titled like a branch and opened; the original stays as it was. When
  // the branch cannot be made, the prompt goes back into the composer
  // (its files are still attached in the engine).
  const sendEdited = useCallback(
    (promptId: string, text: string, files: FileInfo[]) => {
      const source = sessionId.current;
      const replyId = listRef.current?.entryAfter(promptId);
      void (async () => {
        const records = await client.GetHistoryMessageRecord(source);
        const stored = storedPromptId(records ?? [], promptId, replyId);
        if (stored === undefined) throw new Error("the prompt is not stored");
        const branch = await client.BranchSession(source, stored, false);
        const sessions = await client.ListAllSessions().catch(() => []);
        const name = sessions.find((s) => s.uuid === source)?.sessionName || t("unNamedSession");
        await client.UpdateSessionTitle(branch, name + t("branchSuffix")).catch(() => {});
        if (await showSession(branch)) sendPrompt(text, files);
      })().catch(() => {
        setEditing(promptId);
        composerRef.current?.fill(text, files);
      });
    },
    [sendPrompt, showSession, t],
  );

  const sendMessage = useCallback(
    (text: string, files: FileInfo[]) => {
      const edited = editingRef.current;
      if (edited === null) {
        sendPrompt(text, files);
        return;
      }
      setEditing(null);
      sendEdited(edited, text, files);
    },
    [sendEdited, sendPrompt],
  );

  // "Edit": the prompt and its files go into the composer, marked editing.
  // Offered only while no reply is on its way, as branching is.
  const startEdit = useCallback((m: DisplayMessage) => {
    if (busy.current) return;
    setEditing(m.id);
    composerRef.current?.edit(m.message, m.files ?? []);
  }, []);

  const cancelEdit = useCallback(() => {
    setEditing(null);
    composerRef.current?.clear();
  }, []);

  const regenerate = useCallback((replyId: string) => {
    const settled = () => {
      router.current.settled(replyId);
      setInFlight((n) => n - 1);
    };
    router.current.regenerating(replyId);
    setInFlight((n) => n + 1);
    void client.RegenerateLastReply().then(settled, settled);
  }, []);

  // A new session holding the conversation up to and with the message,
  // titled after the original with the branch suffix, opened at once.
  const branchFrom = useCallback(
    (msgId: string) => {
      // The copy holds what is stored: not while a reply is still arriving.
      if (busy.current) return;
      const source = sessionId.current;
      const next = listRef.current?.entryAfter(msgId);
      void (async () => {
        // A prompt sent from this page carries an id of the page's own: branch
        // at its stored record.
        const records = (await client.GetHistoryMessageRecord(source)) ?? [];
        const stored = records.some((r) => r.MsgUUID === msgId) ? msgId : storedPromptId(records, msgId, next);
        if (stored === undefined) return;
        const branch = await client.BranchSession(source, stored, true);
        const sessions = await client.ListAllSessions().catch(() => []);
        const name = sessions.find((s) => s.uuid === source)?.sessionName || t("unNamedSession");
        await client.UpdateSessionTitle(branch, name + t("branchSuffix")).catch(() => {});
        void showSession(branch);
      })().catch(() => {});
    },
    [showSession, t],
  );

  // The notices under a reply: a prompt refused for quota is sent once more
  // (its files attached again); a model no longer served is left for the
  // default one.
  const replyActions = useMemo<ReplyActions>(
    () => ({
      retry(replyId) {
        if (busy.current) return;
        const prompt = promptBefore(listRef.current?.entries() ?? [], replyId);
        if (!prompt) return;
        const files = prompt.files ?? [];
        const attached = files.length > 0 ? client.AttachFiles(files.map((f) => f.path)) : Promise.resolve(files);
        void attached.then(
          (again) => sendPrompt(prompt.message, again),
          () => {},
        );
      },
      switchToDefaultModel(from) {
        client.ChangeModelKeepSession(DEFAULT_MODEL).then(
          () => {
            setModel(DEFAULT_MODEL);
            defaultModelChosen?.(from);
          },
          () => {},
        );
      },
    }),
    [defaultModelChosen, sendPrompt],
  );

  const stopReply = useCallback(() => {
    void client.StopMessageStream().catch(() => {});
  }, []);

  const toggleInstruction = () => {
    if (fadeTimer.current) clearTimeout(fadeTimer.current);
    if (instructionOpen) {
      setInstructionOpen(false);
      setFaded(true);
    } else {
      setInstructionOpen(true);
      fadeTimer.current = setTimeout(() => setFaded(false), 300);
    }
  };

  const closeInstruction = () => {
    if (fadeTimer.current) clearTimeout(fadeTimer.current);
    setInstructionOpen(false);
    setFaded(true);
  };

  const confirmInstruction = () => {
    setConfirmed(edit);
    closeInstruction();
    updateSessionPrompt(edit);
  };

  const chooseModel = (name: string) => {
    client.ChangeModelKeepSession(name).then(
      () => setModel(name),
      () => {},
    );
  };

  const pickLanguage = (code: LanguageCode) => {
    void chooseLanguage(code).then(() => setLanguage(code));
  };

  const togglePin = () => {
    runtime.WindowSetAlwaysOnTop(!pinned);
    setPinned(!pinned);
  };

  const toggleMaximise = () => {
    runtime.WindowIsMaximised().then(
      (m) => (m ? runtime.WindowUnmaximise() : runtime.WindowMaximise()),
      () => {},
    );
  };

  const onHeaderDoubleClick = () => {
    if (maximised) {
      runtime.WindowUnmaximise();
      setMaximised(false);
    } else {
      runtime.WindowMaximise();
      setMaximised(true);
    }
  };

  const shownModel = model || "Gemini";

  return (
    <div className="flex h-full min-w-0 flex-1 flex-col bg-background" data-testid="chat-panel">
      <header
        className="kestrel-drag flex h-10 min-h-8 shrink-0 select-none items-center justify-end gap-1 border-b border-gray-200 bg-gray-50 px-2"
        onDoubleClick={onHeaderDoubleClick}
        data-testid="chat-header"
      >
        <div className="kestrel-no-drag flex items-center gap-1" onDoubleClick={stopDouble}>
          <Tooltip content={instructionOpen ? undefined : t("readOrEditPrompts")} side="bottom">
            <Button variant="ghost" size="icon" className="h-8 w-8 text-gray-500" aria-label={t("readOrEditPrompts")} onClick={toggleInstruction}>
              <ScrollText className="h-4 w-4" />
            </Button>
          </Tooltip>

          <Tooltip content={shownModel} side="bottom">
            <div className="flex h-7 items-center rounded-md border border-gray-200 px-1.5" data-testid="model-box">
              <DropdownMenu>
                <DropdownMenuTrigger
                  className="flex items-center gap-1 rounded-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
                  aria-label={t("model")}
                >
                  <Bot className="h-4 w-4 shrink-0 text-gray-500" />
                  <span className="hidden w-[160px] truncate whitespace-nowrap text-left text-xs font-thin min-[480px]:block">
                    {t("model")}: {shownModel}
                  </span>
                </DropdownMenuTrigger>
                <DropdownMenuContent align="start" side="bottom" className={menuContent} onDoubleClick={stopDouble}>
                  <DropdownMenuRadioGroup value={model} onValueChange={chooseModel}>
                    {models.map((m) => (
                      <DropdownMenuRadioItem key={m} value={m} className="text-[14px] font-light">
                        {m}
                      </DropdownMenuRadioItem>
                    ))}
                  </DropdownMenuRadioGroup>
                </DropdownMenuContent>
              </DropdownMenu>
            </div>
          </Tooltip>

          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="ghost" size="icon" className="h-8 w-8 text-gray-500" aria-label="Language">
                <Languages className="h-4 w-4" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="start" side="bottom" className={menuContent} onDoubleClick={stopDouble}>
              <DropdownMenuRadioGroup value={language} onValueChange={(code) => pickLanguage(code as LanguageCode)}>
                {LANGUAGES.map((l) => (
                  <DropdownMenuRadioItem key={l.code} value={l.code} className="text-[14px] font-light">
                    {l.name}
                  </DropdownMenuRadioItem>
                ))}
              </DropdownMenuRadioGroup>
            </DropdownMenuContent>
          </DropdownMenu>

          <ThemeMenu contentClassName={menuContent} onDoubleClick={stopDouble} />

          <Tooltip content={pinned ? t("cancelWindowOnTop") : t("setWindowOnTop")} side="bottom">
            <Toggle
              size="sm"
              pressed={pinned}
              onPressedChange={togglePin}
              aria-label={pinned ? t("cancelWindowOnTop") : t("setWindowOnTop")}
              className="h-8 w-8 text-gray-500"
            >
              {pinned ? <PinOff className="h-4 w-4" /> : <Pin className="h-4 w-4" />}
            </Toggle>
          </Tooltip>

          {mac ? null : (
            <div className="ml-2 flex items-center gap-2" data-testid="window-buttons">
              <button
                type="button"
                aria-label="Minimise"
                className="flex h-[14px] w-[14px] items-center justify-center rounded-full bg-green-500 text-green-900 outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1"
                onClick={() => runtime.WindowMinimise()}
              >
                <Minus className="h-3 w-3" />
              </button>
              <button
                type="button"
                aria-label="Maximise"
                className="flex h-[14px] w-[14px] items-center justify-center rounded-full bg-amber-400 text-amber-900 outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1"
                onClick={toggleMaximise}
              >
                <Maximize2 className="h-3 w-3" />
              </button>
              <button
                type="button"
                aria-label="Close"
                className="flex h-[14px] w-[14px] items-center justify-center rounded-full bg-red-500 text-red-900 outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1"
                onClick={() => runtime.Quit()}
              >
                <X className="h-3 w-3" />
              </button>
            </div>
          )}
        </div>
      </header>

      <div
        className={cn(
          "shrink-0 overflow-hidden transition-opacity duration-300",
          instructionOpen ? "border-b border-gray-200 p-1" : "h-0",
          faded ? "opacity-0" : "opacity-100",
        )}
        data-testid="instruction-area"
      >
        {instructionOpen ? (
          <div className="flex flex-col gap-1">
            <span className="font-mono text-xs">{t("prompt")}:</span>
            <Textarea
              value={edit}
              onChange={(e) => setEdit(e.target.value)}
              CustomPaste={setEdit}
              readClipboard={() => runtime.ClipboardGetText()}
              className="kestrel-scroll max-h-48 text-sm"
            />
            <div className="flex justify-end gap-2">
              <Button
                size="sm"
                className="bg-green-600 text-white hover:bg-green-700"
                disabled={!canConfirmInstruction(edit, confirmed)}
                onClick={confirmInstruction}
              >
                {t("comfirm")}
              </Button>
              <Button size="sm" variant="outline" onClick={closeInstruction}>
                {t("cancel")}
              </Button>
            </div>
          </div>
        ) : null}
      </div>

      <ReplyActionsContext.Provider value={replyActions}>
        {modelMissingFromList(model, models) ? (
          <div className="shrink-0 border-b border-gray-200 px-3 py-1" data-testid="model-missing">
            <ModelUnavailableNotice model={model} />
          </div>
        ) : null}
        <MessageList
          ref={listRef}
          onRegenerate={inFlight > 0 ? undefined : regenerate}
          onBranch={branchFrom}
          onEdit={inFlight > 0 ? undefined : startEdit}
        />
      </ReplyActionsContext.Provider>
      <Composer
        ref={composerRef}
        sendMessage={sendMessage}
        streaming={inFlight > 0}
        stopReply={stopReply}
        editing={editing !== null}
        cancelEdit={cancelEdit}
        model={model}
      />
    </div>
  );
});
