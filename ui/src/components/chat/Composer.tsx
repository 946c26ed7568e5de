import { forwardRef, useImperativeHandle, useRef } from "react";
import { useTranslation } from "react-i18next";
import { Brain, Code, Globe, Link2, Paperclip, Pencil, Search, Square, X } from "lucide-react";
import { runtime } from "@/bridge/bridge";
import type { FileInfo } from "@/bridge/types";
import { shouldSubmit } from "@/features/chat/submitKey";
import { useComposing } from "@/features/chat/useComposing";
import { useDraft } from "@/features/chat/useDraft";
import { useToolChoices } from "@/features/chat/useToolChoices";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/textarea";
import { Tooltip } from "@/components/ui/tooltip";
import { AttachmentChips } from "./AttachmentChips";
import { PastedChips } from "./PastedChips";
import { PastedView } from "./PastedView";
import { ThinkingLevelSelect } from "./ThinkingLevelSelect";
import { ToolToggle } from "./ToolToggle";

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
const attachButton =
  "kestrel-no-drag flex h-8 w-8 items-center justify-center rounded-full border-0 bg-transparent text-gray-600 transition-colors hover:bg-gray-200 hover:text-gray-600";
const composerInput =
  "kestrel-scroll mb-1 block min-h-0 w-full resize-none rounded-none border-0 bg-transparent p-2 px-4 text-[14px] leading-5 shadow-none outline-none [field-sizing:fixed] placeholder:text-gray-400 focus-visible:ring-0 md:text-[14px]";
const sendButton =
  "h-8 shrink-0 rounded-2xl bg-blue-600 px-3 py-0 text-sm font-normal text-white shadow-none hover:bg-blue-700 disabled:pointer-events-auto disabled:cursor-not-allowed disabled:opacity-50";

/** The host's clipboard, read by the composer's macOS paste shortcut. */
const readClipboard = () => runtime.ClipboardGetText();

/** `Composer`: the prompt input with tool toggles, attachments and send. */
export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(
  { sendMessage, streaming = false, stopReply, editing = false, cancelEdit, model = "" },
  ref,
) {
  const { t } = useTranslation();
  const areaRef = useRef<HTMLTextAreaElement | null>(null);
  const draft = useDraft(() => areaRef.current?.focus());
  const tools = useToolChoices(model);
  const composing = useComposing(areaRef);

  const { edit, clear, fill, offerAgain, isEmpty } = draft;
  const { disableTools } = tools;
  useImperativeHandle(ref, () => ({ disableTools, edit, clear, fill, offerAgain, isEmpty }), [disableTools, edit, clear, fill, offerAgain, isEmpty]);

  const send = () => {
    const { prompt, files } = draft.take();
    sendMessage(prompt, files);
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
    if (!draft.empty) {
      e.preventDefault();
      send();
    }
  };

  const viewed = draft.viewing === null ? undefined : draft.pasted.find((p) => p.id === draft.viewing);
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
        <PastedChips
          pasted={draft.pasted}
          viewing={draft.viewing}
          onView={draft.toggleView}
          onEdit={draft.editPasted}
          onRemove={draft.removePasted}
        />
        {viewed ? <PastedView item={viewed} /> : null}
        <Textarea
          ref={areaRef}
          rows={2}
          value={draft.text}
          placeholder={t("askGeminiAnyThing")}
          onChange={(e) => draft.setText(e.target.value)}
          CustomPaste={draft.setText}
          readClipboard={readClipboard}
          takePaste={draft.takePaste}
          onKeyDown={onKeyDown}
          className={composerInput}
          style={{ height: "calc(2 * 1.25rem + 16px)" }}
          data-testid="composer-input"
        />
        <div className="flex items-center gap-1 px-3">
          <ToolToggle label="Google Search" on={tools.searchOn} onToggle={tools.toggleSearch} disabled={tools.codeOn}>
            <span className="relative inline-block h-5 w-5">
              <Globe className="h-5 w-5" />
              <Search className="absolute -bottom-0.5 -right-0.5 h-2.5 w-2.5 rounded-full bg-gray-100" strokeWidth={3} />
            </span>
          </ToolToggle>
          <ToolToggle label="Code Execution" on={tools.codeOn} onToggle={tools.toggleCode} disabled={tools.searchOn || tools.urlsOn}>
            <Code className="h-5 w-5" />
          </ToolToggle>
          <ToolToggle label={t("thinkingToggle")} hint on={tools.thinkingOn} onToggle={tools.toggleThinking} testId="toggle-thinking">
            <Brain className="h-5 w-5" />
          </ToolToggle>
          <ThinkingLevelSelect levels={tools.levels} value={tools.shownLevel} onChoose={tools.chooseThinkingLevel} />
          {/* Reading links goes with search, not with code execution. */}
          <ToolToggle label={t("readLinks")} hint on={tools.urlsOn} onToggle={tools.toggleUrls} disabled={tools.codeOn} testId="toggle-url-context">
            <Link2 className="h-5 w-5" />
          </ToolToggle>
          <Button type="button" variant="ghost" size="icon" aria-label="Attach" onClick={() => void draft.attach()} className={attachButton}>
            <Paperclip className="h-5 w-5" />
          </Button>
          <AttachmentChips files={draft.files} onDelete={draft.deleteFile} />
          {streaming ? (
            <Tooltip content={t("stop")}>
              <Button type="button" aria-label={t("stop")} onClick={() => stopReply?.()} className={sendButton} data-testid="stop-button">
                <Square className="h-3.5 w-3.5 fill-current" />
              </Button>
            </Tooltip>
          ) : (
            <Button type="button" disabled={draft.empty} onClick={send} className={sendButton}>
              {t("send")}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
});
