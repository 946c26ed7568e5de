import { useCallback, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { FileInfo } from "@/bridge/types";
import type { ComposerHandle } from "@/components/chat/Composer";
import type { MessageListHandle } from "@/components/chat/MessageList";
import { useLatest } from "@/lib/useLatest";
import { branchAndOpen } from "./branching";
import type { DisplayMessage } from "./messages";

export interface BranchingDeps {
  list: RefObject<MessageListHandle | null>;
  composer: RefObject<ComposerHandle | null>;
  /** The engine's current session, which a branch copies. */
  sessionId: RefObject<string>;
  /** A reply is on its way: no branch and no edit then. */
  busy: RefObject<boolean>;
  sendPrompt(text: string, files: FileInfo[]): void;
  showSession(uuid: string): Promise<boolean>;
}

export interface Branching {
  /** The id of the prompt being edited in the composer, or null. */
  editing: string | null;
  editingRef: RefObject<string | null>;
  /** Leaves editing (the composer keeps its text). */
  stopEditing(): void;
  /** "Edit": the prompt and its files go into the composer, marked editing. */
  startEdit(m: DisplayMessage): void;
  /** Leaves editing and empties the composer. */
  cancelEdit(): void;
  /** The composer's send: a plain prompt, or the edited one in a branch. */
  sendMessage(text: string, files: FileInfo[]): void;
  /** A new session holding the conversation up to and with the message,
   * opened at once. */
  branchFrom(msgId: string): void;
}

/** Branches: from a message, and from a prompt edited in the composer. */
export function useBranching(d: BranchingDeps): Branching {
  const { t } = useTranslation();
  const { list, composer, sessionId, busy, sendPrompt, showSession } = d;
  const [editing, setEditing] = useState<string | null>(null);
  const editingRef = useLatest(editing);

  const title = useCallback((name: string) => (name || t("unNamedSession")) + t("branchSuffix"), [t]);

  // An edited prompt goes into a new session holding every message before
  // it, titled like a branch and opened; the original stays as it was. When
  // the branch cannot be made, the prompt goes back into the composer
  // (its files are still attached in the engine).
  const sendEdited = useCallback(
    (promptId: string, text: string, files: FileInfo[]) => {
      const req = { source: sessionId.current, at: promptId, next: list.current?.entryAfter(promptId), withMessage: false, title };
      branchAndOpen(req, showSession).then(
        (shown) => {
          if (shown) sendPrompt(text, files);
        },
        () => {
          setEditing(promptId);
          composer.current?.fill(text, files);
        },
      );
    },
    [composer, list, sendPrompt, sessionId, showSession, title],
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
    [editingRef, sendEdited, sendPrompt],
  );

  // Offered only while no reply is on its way, as branching is.
  const startEdit = useCallback(
    (m: DisplayMessage) => {
      if (busy.current) return;
      setEditing(m.id);
      composer.current?.edit(m.message, m.files ?? []);
    },
    [busy, composer],
  );

  const cancelEdit = useCallback(() => {
    setEditing(null);
    composer.current?.clear();
  }, [composer]);

  const stopEditing = useCallback(() => setEditing(null), []);

  const branchFrom = useCallback(
    (msgId: string) => {
      // The copy holds what is stored: not while a reply is still arriving.
      if (busy.current) return;
      const req = { source: sessionId.current, at: msgId, next: list.current?.entryAfter(msgId), withMessage: true, title };
      branchAndOpen(req, showSession).catch(() => {});
    },
    [busy, list, sessionId, showSession, title],
  );

  return { editing, editingRef, stopEditing, startEdit, cancelEdit, sendMessage, branchFrom };
}
