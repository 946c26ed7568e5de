import { useMemo, type RefObject } from "react";
import { client } from "@/bridge/bridge";
import type { FileInfo } from "@/bridge/types";
import type { MessageListHandle } from "@/components/chat/MessageList";
import type { ReplyActions } from "@/components/chat/ReplyExtras";
import type { DisplayMessage } from "./messages";

/** The prompt just before the reply `replyId` among the entries. */
export function promptBefore(entries: readonly DisplayMessage[], replyId: string): DisplayMessage | undefined {
  const at = entries.findIndex((m) => m.id === replyId);
  return at > 0 && entries[at - 1].role === "user" ? entries[at - 1] : undefined;
}

/**
 * The notices under a reply: a prompt refused for quota is sent once more
 * (its files attached again); a model no longer served is left for the
 * default one.
 */
export function useReplyActions(
  list: RefObject<MessageListHandle | null>,
  busy: RefObject<boolean>,
  sendPrompt: (text: string, files: FileInfo[]) => void,
  switchToDefaultModel: (from: string) => void,
): ReplyActions {
  return useMemo<ReplyActions>(
    () => ({
      retry(replyId) {
        if (busy.current) return;
        const prompt = promptBefore(list.current?.entries() ?? [], replyId);
        if (!prompt) return;
        const files = prompt.files ?? [];
        const attached = files.length > 0 ? client.AttachFiles(files.map((f) => f.path)) : Promise.resolve(files);
        void attached.then(
          (again) => sendPrompt(prompt.message, again),
          () => {},
        );
      },
      switchToDefaultModel,
    }),
    [busy, list, sendPrompt, switchToDefaultModel],
  );
}
