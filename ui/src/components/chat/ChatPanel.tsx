import { forwardRef, useCallback, useImperativeHandle, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { FileInfo } from "@/bridge/types";
import { lastReplyCopyText } from "@/features/chat/messages";
import { useBranching } from "@/features/chat/useBranching";
import { useInstructionEditor } from "@/features/chat/useInstructionEditor";
import { modelMissingFromList, useModelChoice } from "@/features/chat/useModelChoice";
import { useReplyActions } from "@/features/chat/useReplyActions";
import { useReplyRouting } from "@/features/chat/useReplyRouting";
import { useSessionLoads } from "@/features/chat/useSessionLoads";
import { writeClipboard } from "@/lib/clipboard";
import { ChatHeader } from "./ChatHeader";
import { Composer, type ComposerHandle } from "./Composer";
import { InstructionEditor } from "./InstructionEditor";
import { MessageList, type MessageListHandle } from "./MessageList";
import { ModelUnavailableNotice, ReplyActionsContext } from "./ReplyExtras";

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

/** `ChatPanel`: header, instruction editor, message list and composer. */
export const ChatPanel = forwardRef<ChatPanelHandle, ChatPanelProps>(function ChatPanel({ updateSessionPrompt, defaultModelChosen }, ref) {
  const { t } = useTranslation();
  const listRef = useRef<MessageListHandle>(null);
  const composerRef = useRef<ComposerHandle>(null);
  const sessionId = useRef("");

  // A prompt the engine refused to send goes back into an empty composer,
  // with the files that can still be attached; not over a prompt being edited.
  const offerAgain = (text: string, files: FileInfo[]) => {
    if (branching.editingRef.current === null) composerRef.current?.offerAgain(text, files);
  };
  const replies = useReplyRouting(listRef, offerAgain);
  const choice = useModelChoice(defaultModelChosen);
  const disableTools = useCallback(() => composerRef.current?.disableTools(), []);
  const { showSession, supersede } = useSessionLoads(listRef, disableTools);
  const branching = useBranching({
    list: listRef,
    composer: composerRef,
    sessionId,
    busy: replies.busy,
    sendPrompt: replies.sendPrompt,
    showSession,
  });
  const instruction = useInstructionEditor(updateSessionPrompt);
  const replyActions = useReplyActions(listRef, replies.busy, replies.sendPrompt, choice.switchToDefaultModel);

  const { busy, stopReply } = replies;
  const { stopEditing, editingRef } = branching;
  const { setModel, setModels, setModelIfNone } = choice;
  const { setPrompt } = instruction;
  useImperativeHandle(
    ref,
    () => ({
      setSessionID(uuid: string) {
        sessionId.current = uuid;
      },
      createNewSession() {
        // Another conversation: a prompt being edited stays as a plain draft.
        stopEditing();
        supersede();
        listRef.current?.reset();
        composerRef.current?.disableTools();
      },
      loadHistorySession(uuid: string) {
        stopEditing();
        void showSession(uuid);
      },
      setModel,
      setModels,
      setModelIfNotModelSelected: setModelIfNone,
      setSessionPrompt: setPrompt,
      escape() {
        if (editingRef.current !== null) {
          stopEditing();
          composerRef.current?.clear();
        } else if (busy.current) {
          stopReply();
        }
      },
      copyLastReply() {
        const text = lastReplyCopyText(listRef.current?.entries() ?? [], t("requestError"));
        if (text !== null) void writeClipboard(text);
      },
      composerEmpty: () => composerRef.current?.isEmpty() ?? true,
    }),
    [busy, editingRef, setModel, setModelIfNone, setModels, setPrompt, showSession, stopEditing, stopReply, supersede, t],
  );

  const idle = replies.inFlight === 0;
  return (
    <div className="flex h-full min-w-0 flex-1 flex-col bg-background" data-testid="chat-panel">
      <ChatHeader
        instructionOpen={instruction.open}
        toggleInstruction={instruction.toggle}
        model={choice.model}
        models={choice.models}
        chooseModel={choice.chooseModel}
      />
      <InstructionEditor editor={instruction} />
      <ReplyActionsContext.Provider value={replyActions}>
        {modelMissingFromList(choice.model, choice.models) ? (
          <div className="shrink-0 border-b border-gray-200 px-3 py-1" data-testid="model-missing">
            <ModelUnavailableNotice model={choice.model} />
          </div>
        ) : null}
        <MessageList
          ref={listRef}
          onRegenerate={idle ? replies.regenerate : undefined}
          onBranch={branching.branchFrom}
          onEdit={idle ? branching.startEdit : undefined}
        />
      </ReplyActionsContext.Provider>
      <Composer
        ref={composerRef}
        sendMessage={branching.sendMessage}
        streaming={!idle}
        stopReply={replies.stopReply}
        editing={branching.editing !== null}
        cancelEdit={branching.cancelEdit}
        model={choice.model}
      />
    </div>
  );
});
