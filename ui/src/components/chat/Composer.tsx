import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Brain, ClipboardPaste, Code, FileImage, FileText, Globe, Link2, Paperclip, Pencil, Search, Square, X } from "lucide-react";
import { client, runtime } from "@/bridge/bridge";
import type { FileInfo } from "@/bridge/types";
import { cn } from "@/lib/utils";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/textarea";
import { Tooltip } from "@/components/ui/tooltip";
import { shouldSubmit } from "@/features/chat/submitKey";
import { baseName } from "@/features/chat/messages";
import { countLines, formatSize, isLargePaste, makePasted, promptWithPasted, type PastedText } from "@/features/chat/pastedText";
import { thinkingLevels } from "@/features/chat/thinkingLevels";

export interface ComposerHandle {
  disableTools(): void;
  /** Replaces the draft with an earlier prompt: its text, and its files
   * attached again (the draft's own chips are dropped). A prompt too long
   * for the text area becomes a pasted-text chip. */
  edit(text: string, files: FileInfo[]): void;
  /** Empties the draft, dropping its chips and pasted texts. */
  clear(): void;
  /** Shows `text` and chips the engine still holds (a send that did not go out). */
  fill(text: string, files: FileInfo[]): void;
  /** A prompt the engine refused to send, offered again as `edit` does,
   * but only into an empty draft (no text, pasted text or chips): false
   * when the draft holds something, which is then left as it is. */
  offerAgain(text: string, files: FileInfo[]): boolean;
  /** The draft holds no text, typed or pasted. */
  isEmpty(): boolean;
}

export interface ComposerProps {
  /** `text` is the typed text followed by the pasted-text chips'
   * (`promptWithPasted`). */
  sendMessage: (text: string, files: FileInfo[]) => void;
  /** A reply is streaming: the send button stops it, and so does Escape. */
  streaming?: boolean;
  stopReply?: () => void;
  /** An earlier prompt is being edited: marked, and left by Escape or the
   * cancel button (cancelEdit). */
  editing?: boolean;
  cancelEdit?: () => void;
  /** The selected model: which thinking levels the composer offers. */
  model?: string;
}

// The kit's parts, restyled to the composer's look: its own colours, no
// shadow, focus ring or minimum height, and a disabled button that still
// shows the not-allowed cursor.
const toolButton =
  "kestrel-no-drag flex h-8 w-8 items-center justify-center rounded-full border-0 text-gray-600 transition-colors hover:text-gray-600 disabled:pointer-events-auto disabled:cursor-not-allowed disabled:opacity-40";
const composerInput =
  "kestrel-scroll mb-1 block min-h-0 w-full resize-none rounded-none border-0 bg-transparent p-2 px-4 text-[14px] leading-5 shadow-none outline-none [field-sizing:fixed] placeholder:text-gray-400 focus-visible:ring-0 md:text-[14px]";
const sendButton =
  "h-8 shrink-0 rounded-2xl bg-blue-600 px-3 py-0 text-sm font-normal text-white shadow-none hover:bg-blue-700 disabled:pointer-events-auto disabled:cursor-not-allowed disabled:opacity-50";
const chipButton = "flex h-7 w-7 shrink-0 items-center justify-center rounded bg-gray-200 p-0 text-gray-600 hover:bg-gray-300 hover:text-gray-600";

/** The translation key of each thinking level's name. */
const LEVEL_KEYS = {
  minimal: "thinkingLevelMinimal",
  low: "thinkingLevelLow",
  medium: "thinkingLevelMedium",
  high: "thinkingLevelHigh",
} as const;

/** The host's clipboard, read by the composer's macOS paste shortcut. */
const readClipboard = () => runtime.ClipboardGetText();

const Chip = memo(function Chip({ file, onDelete }: { file: FileInfo; onDelete: (path: string) => void }) {
  const { t } = useTranslation();
  const hint = t("clickToDeleteFile") + "-" + baseName(file.path);
  return (
    <Tooltip content={hint}>
      <Button type="button" variant="ghost" size="icon" aria-label={hint} className={chipButton} onClick={() => onDelete(file.path)}>
        {file.fileType === "img" ? <FileImage className="h-5 w-5" /> : <FileText className="h-5 w-5" />}
      </Button>
    </Tooltip>
  );
});

/** A small icon button of a pasted-text chip, named by its tooltip. */
function PastedChipAction({ label, onClick, className, children }: { label: string; onClick: () => void; className?: string; children: ReactNode }) {
  return (
    <Tooltip content={label}>
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className={cn(
          "flex h-5 w-5 shrink-0 items-center justify-center rounded outline-none hover:bg-gray-300 focus-visible:ring-2 focus-visible:ring-ring",
          className,
        )}
      >
        {children}
      </button>
    </Tooltip>
  );
}

/** Pasted texts held as chips: a button that shows or hides the text (its
 * size, line count and first line as its label) and a remove button. */
const PastedChips = memo(function PastedChips({
  pasted,
  viewing,
  onView,
  onEdit,
  onRemove,
}: {
  pasted: PastedText[];
  viewing: number | null;
  onView: (id: number) => void;
  onEdit: (id: number) => void;
  onRemove: (id: number) => void;
}) {
  const { t } = useTranslation();
  if (pasted.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1 px-3 pb-1" data-testid="pasted-chips">
      {pasted.map((p) => (
        <div key={p.id} className="flex min-w-0 max-w-full items-center rounded-lg bg-gray-200 text-xs text-gray-700" data-testid="pasted-chip">
          <button
            type="button"
            aria-expanded={viewing === p.id}
            aria-controls={viewing === p.id ? "pasted-view" : undefined}
            onClick={() => onView(p.id)}
            className="flex min-w-0 items-center gap-1 rounded-lg py-1 pl-2 pr-1 text-left outline-none hover:bg-gray-300 focus-visible:ring-2 focus-visible:ring-ring"
          >
            <ClipboardPaste className="h-4 w-4 shrink-0" />
            <span className="shrink-0 font-medium">{t("pastedText", { lines: p.lines, size: formatSize(p.bytes) })}</span>
            {p.preview !== "" ? <span className="min-w-0 truncate text-gray-500">{p.preview}</span> : null}
          </button>
          <PastedChipAction label={t("editPastedText")} onClick={() => onEdit(p.id)}>
            <Pencil className="h-3 w-3" />
          </PastedChipAction>
          <PastedChipAction label={t("removePastedText")} onClick={() => onRemove(p.id)} className="mr-1">
            <X className="h-3 w-3" />
          </PastedChipAction>
        </div>
      ))}
    </div>
  );
});

// Pieces of the read-only view: each is laid out only when near the view
// (`content-visibility: auto`), so opening 1 MB costs about what one screen
// of it does.
const VIEW_PIECE_CHARS = 16 * 1024;

function viewPieces(text: string): { text: string; lines: number }[] {
  const out: { text: string; lines: number }[] = [];
  let start = 0;
  while (start < text.length) {
    let end = text.indexOf("\n", start + VIEW_PIECE_CHARS);
    end = end === -1 ? text.length : end + 1;
    const piece = text.slice(start, end);
    out.push({ text: piece, lines: Math.max(1, countLines(piece)) });
    start = end;
  }
  return out;
}

/** The pasted text, read-only, scrolling inside the composer. */
function PastedView({ item }: { item: PastedText }) {
  const { t } = useTranslation();
  const pieces = useMemo(() => viewPieces(item.text), [item.text]);
  return (
    <div
      id="pasted-view"
      role="region"
      tabIndex={0}
      aria-label={t("pastedTextView")}
      className="kestrel-scroll mx-3 mb-1 max-h-[40vh] overflow-auto rounded-lg bg-white p-2 outline-none focus-visible:ring-2 focus-visible:ring-ring dark:bg-gray-900"
      data-testid="pasted-view"
    >
      {pieces.map((p, i) => (
        <pre
          key={i}
          className="m-0 whitespace-pre-wrap break-words font-mono text-xs leading-4"
          style={{ contentVisibility: "auto", containIntrinsicSize: `auto ${p.lines * 16}px` }}
        >
          {p.text}
        </pre>
      ))}
    </div>
  );
}

/** `Composer`: the prompt input with tool toggles, attachments and send. */
export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(
  { sendMessage, streaming = false, stopReply, editing = false, cancelEdit, model = "" },
  ref,
) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [files, setFiles] = useState<FileInfo[]>([]);
  // Pasted texts too long for the text area, in the order pasted.
  const [pasted, setPasted] = useState<PastedText[]>([]);
  const [viewing, setViewing] = useState<number | null>(null);
  const nextPasteId = useRef(1);
  const [searchOn, setSearchOn] = useState(false);
  const [codeOn, setCodeOn] = useState(false);
  const [thinkingOn, setThinkingOn] = useState(false);
  const [urlsOn, setUrlsOn] = useState(false);
  // The conversation's thinking setting: "default" or one of the model's levels.
  const [thinkingLevel, setThinkingLevel] = useState("default");
  const levels = useMemo(() => thinkingLevels(model), [model]);
  const areaRef = useRef<HTMLTextAreaElement | null>(null);
  const composing = useRef(false);
  // The draft as last drawn, for the handle's calls.
  const chips = useRef(files);
  const draft = useRef(text);
  const held = useRef(pasted);
  useLayoutEffect(() => {
    chips.current = files;
    draft.current = text;
    held.current = pasted;
  });
  const empty = text === "" && pasted.length === 0;

  // A draft's text: into the text area, or a chip when it is too long for it.
  const putDraft = useCallback((prompt: string) => {
    setViewing(null);
    if (isLargePaste(prompt)) {
      setText("");
      setPasted([makePasted(nextPasteId.current++, prompt)]);
    } else {
      setText(prompt);
      setPasted([]);
    }
  }, []);

  const takePaste = useCallback((pastedText: string) => {
    if (!isLargePaste(pastedText)) return false;
    const item = makePasted(nextPasteId.current++, pastedText);
    setPasted((list) => [...list, item]);
    return true;
  }, []);

  const removePasted = useCallback((id: number) => {
    setPasted((list) => list.filter((p) => p.id !== id));
    setViewing((v) => (v === id ? null : v));
    areaRef.current?.focus();
  }, []);

  // Puts a pasted text into the text area, after what is typed there (one
  // blank line apart, as it would have been sent), for the user to edit it;
  // a long text makes typing slower, which the user asked for here.
  const editPasted = useCallback((id: number) => {
    const item = held.current.find((p) => p.id === id);
    if (!item) return;
    const typed = draft.current;
    setText(typed === "" ? item.text : typed + "\n\n" + item.text);
    setPasted((list) => list.filter((p) => p.id !== id));
    setViewing((v) => (v === id ? null : v));
    areaRef.current?.focus();
  }, []);

  const toggleView = useCallback((id: number) => setViewing((v) => (v === id ? null : id)), []);

  useImperativeHandle(
    ref,
    () => ({
      disableTools() {
        setSearchOn(false);
        setCodeOn(false);
        setThinkingOn(false);
        setUrlsOn(false);
        setThinkingLevel("default");
        void client.SetThinkingLevel("default").catch(() => {});
        void client.EnableGoogleSearch(false).catch(() => {});
        void client.EnableCodeExec(false).catch(() => {});
        void client.EnableThinking(false).catch(() => {});
        void client.EnableUrlContext(false).catch(() => {});
      },
      edit(prompt, attached) {
        for (const f of chips.current) void client.DeleteFile(f.path).catch(() => {});
        putDraft(prompt);
        setFiles([]);
        if (attached.length > 0) {
          client.AttachFiles(attached.map((f) => f.path)).then(
            (added) => setFiles((list) => [...list, ...(added ?? [])]),
            () => {},
          );
        }
        areaRef.current?.focus();
      },
      clear() {
        for (const f of chips.current) void client.DeleteFile(f.path).catch(() => {});
        setText("");
        setPasted([]);
        setViewing(null);
        setFiles([]);
      },
      fill(prompt, attached) {
        putDraft(prompt);
        setFiles(attached);
      },
      offerAgain(prompt, attached) {
        if (draft.current !== "" || held.current.length > 0 || chips.current.length > 0) return false;
        putDraft(prompt);
        if (attached.length > 0) {
          client.AttachFiles(attached.map((f) => f.path)).then(
            (added) => setFiles((list) => [...list, ...(added ?? [])]),
            () => {},
          );
        }
        return true;
      },
      isEmpty: () => draft.current === "" && held.current.length === 0,
    }),
    [putDraft],
  );

  // Composition is tracked on the whole window: a composition in any field
  // holds Enter-to-send back until it ends.
  useEffect(() => {
    const start = () => (composing.current = true);
    const end = () => (composing.current = false);
    const focus = () => areaRef.current?.focus();
    window.addEventListener("compositionstart", start);
    window.addEventListener("compositionend", end);
    window.addEventListener("focus", focus);
    return () => {
      window.removeEventListener("compositionstart", start);
      window.removeEventListener("compositionend", end);
      window.removeEventListener("focus", focus);
    };
  }, []);

  const send = () => {
    sendMessage(promptWithPasted(text, pasted), files);
    setText("");
    setPasted([]);
    setViewing(null);
    setFiles([]);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    // Escape leaves editing first; otherwise it stops a streaming reply.
    if (e.key === "Escape" && (editing || streaming) && !e.nativeEvent.isComposing && !composing.current) {
      e.preventDefault();
      if (editing) cancelEdit?.();
      else stopReply?.();
      return;
    }
    if (!shouldSubmit({ key: e.key, keyCode: e.keyCode, isComposing: e.nativeEvent.isComposing }, composing.current)) return;
    // A held Enter repeats its press: only the first press counts. A repeat
    // would otherwise put a line break into the field the send just emptied,
    // and the next repeat would send that as a blank prompt.
    if (e.repeat) {
      e.preventDefault();
      return;
    }
    if (!empty) {
      e.preventDefault();
      send();
    }
  };

  const toggleSearch = () => {
    void client.EnableGoogleSearch(!searchOn).catch(() => {});
    setSearchOn(!searchOn);
  };
  const toggleCode = () => {
    void client.EnableCodeExec(!codeOn).catch(() => {});
    setCodeOn(!codeOn);
  };

  const toggleThinking = () => {
    void client.EnableThinking(!thinkingOn).catch(() => {});
    setThinkingOn(!thinkingOn);
  };
  const chooseThinkingLevel = (level: string) => {
    void client.SetThinkingLevel(level).catch(() => {});
    setThinkingLevel(level);
  };
  // A model that does not take the chosen level sends none (the engine's
  // rule) and shows the default; the choice comes back with a model that does.
  const shownLevel = (levels as string[]).includes(thinkingLevel) ? thinkingLevel : "default";
  const toggleUrls = () => {
    void client.EnableUrlContext(!urlsOn).catch(() => {});
    setUrlsOn(!urlsOn);
  };

  const attach = async () => {
    try {
      const info = await client.ChooseFile();
      if (info && info.path !== "") setFiles((list) => [...list, info]);
    } catch {
      // A refused file (size or type) adds no chip.
    }
  };

  const deleteFile = useCallback((path: string) => {
    client.DeleteFile(path).then(
      () => setFiles((list) => list.filter((f) => f.path !== path)),
      () => {},
    );
  }, []);

  return (
    <div className="flex w-full shrink-0 flex-col items-center justify-end p-1 pb-[10px]">
      <div className="flex max-h-[98%] w-[98%] flex-col rounded-3xl bg-gray-100 py-2 has-[textarea:focus-visible]:ring-2 has-[textarea:focus-visible]:ring-ring/60">
        {editing ? (
          <div className="flex items-center gap-1 px-4 text-xs text-blue-700 dark:text-blue-400" data-testid="editing-mark">
            <Pencil className="h-3 w-3" />
            <span className="flex-1">{t("editing")}</span>
            <Tooltip content={t("cancel")}>
              <button
                type="button"
                aria-label={t("cancel")}
                className="flex h-5 w-5 items-center justify-center rounded outline-none hover:bg-gray-200 focus-visible:ring-2 focus-visible:ring-ring"
                onClick={() => cancelEdit?.()}
              >
                <X className="h-3 w-3" />
              </button>
            </Tooltip>
          </div>
        ) : null}
        <PastedChips pasted={pasted} viewing={viewing} onView={toggleView} onEdit={editPasted} onRemove={removePasted} />
        {viewing !== null && pasted.some((p) => p.id === viewing) ? <PastedView item={pasted.find((p) => p.id === viewing)!} /> : null}
        <Textarea
          ref={areaRef}
          rows={2}
          value={text}
          placeholder={t("askGeminiAnyThing")}
          onChange={(e) => setText(e.target.value)}
          CustomPaste={setText}
          readClipboard={readClipboard}
          takePaste={takePaste}
          onKeyDown={onKeyDown}
          className={composerInput}
          style={{ height: "calc(2 * 1.25rem + 16px)" }}
          data-testid="composer-input"
        />
        <div className="flex items-center gap-1 px-3">
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label="Google Search"
            aria-pressed={searchOn}
            disabled={codeOn}
            onClick={toggleSearch}
            className={cn(toolButton, searchOn ? "bg-blue-500/40 hover:bg-blue-500/40" : "bg-transparent hover:bg-gray-200")}
          >
            <span className="relative inline-block h-5 w-5">
              <Globe className="h-5 w-5" />
              <Search className="absolute -bottom-0.5 -right-0.5 h-2.5 w-2.5 rounded-full bg-gray-100" strokeWidth={3} />
            </span>
          </Button>
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label="Code Execution"
            aria-pressed={codeOn}
            disabled={searchOn || urlsOn}
            onClick={toggleCode}
            className={cn(toolButton, codeOn ? "bg-blue-500/40 hover:bg-blue-500/40" : "bg-transparent hover:bg-gray-200")}
          >
            <Code className="h-5 w-5" />
          </Button>
          <Tooltip content={t("thinkingToggle")}>
            <Button
              type="button"
              variant="ghost"
              size="icon"
              aria-label={t("thinkingToggle")}
              aria-pressed={thinkingOn}
              onClick={toggleThinking}
              className={cn(toolButton, thinkingOn ? "bg-blue-500/40 hover:bg-blue-500/40" : "bg-transparent hover:bg-gray-200")}
              data-testid="toggle-thinking"
            >
              <Brain className="h-5 w-5" />
            </Button>
          </Tooltip>
          {levels.length > 0 ? (
            <Tooltip content={t("thinkingLevel")}>
              <select
                aria-label={t("thinkingLevel")}
                value={shownLevel}
                onChange={(e) => chooseThinkingLevel(e.target.value)}
                className="kestrel-no-drag h-7 rounded-full border-0 bg-transparent px-1 text-xs text-gray-600 outline-none hover:bg-gray-200 focus-visible:ring-2 focus-visible:ring-ring"
                data-testid="thinking-level"
              >
                <option value="default">{t("thinkingLevelDefault")}</option>
                {levels.map((level) => (
                  <option key={level} value={level}>
                    {t(LEVEL_KEYS[level])}
                  </option>
                ))}
              </select>
            </Tooltip>
          ) : null}
          {/* Reading links goes with search, not with code execution. */}
          <Tooltip content={t("readLinks")}>
            <Button
              type="button"
              variant="ghost"
              size="icon"
              aria-label={t("readLinks")}
              aria-pressed={urlsOn}
              disabled={codeOn}
              onClick={toggleUrls}
              className={cn(toolButton, urlsOn ? "bg-blue-500/40 hover:bg-blue-500/40" : "bg-transparent hover:bg-gray-200")}
              data-testid="toggle-url-context"
            >
              <Link2 className="h-5 w-5" />
            </Button>
          </Tooltip>
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label="Attach"
            onClick={() => void attach()}
            className={cn(toolButton, "bg-transparent hover:bg-gray-200")}
          >
            <Paperclip className="h-5 w-5" />
          </Button>
          <div className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto" data-testid="chips">
            {files.map((f, i) => (
              <Chip key={i + ":" + f.path} file={f} onDelete={deleteFile} />
            ))}
          </div>
          {streaming ? (
            <Tooltip content={t("stop")}>
              <Button type="button" aria-label={t("stop")} onClick={() => stopReply?.()} className={sendButton} data-testid="stop-button">
                <Square className="h-3.5 w-3.5 fill-current" />
              </Button>
            </Tooltip>
          ) : (
            <Button type="button" disabled={empty} onClick={send} className={sendButton}>
              {t("send")}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
});
