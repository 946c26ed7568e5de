import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { client } from "@/bridge/bridge";
import { subscribeOnly, unsubscribe } from "@/bridge/events";
import type { FileInfo } from "@/bridge/types";
import type { MessageListHandle } from "@/components/chat/MessageList";
import { useLatest } from "@/lib/useLatest";
import { uuidV4 } from "@/lib/uuid";
import { applyExtra, ReplyRouter } from "./replyRouter";

export interface ReplyRouting {
  /** Prompts sent from this page whose exchange has not ended yet. */
  inFlight: number;
  /** Whether a reply is on its way, as last drawn (for callbacks). */
  busy: RefObject<boolean>;
  /** Sends a prompt and draws it; its reply is drawn after it. */
  sendPrompt(text: string, files: FileInfo[]): void;
  /** Asks the reply `replyId` again; the new one takes its place. */
  regenerate(replyId: string): void;
  stopReply(): void;
}

/**
 * The chat panel's exchanges: prompts out, and the host's reply events
 * ("chat-message", "chat-message-extra") routed back into the list (see
 * ReplyRouter). `onRefused` gets a prompt the engine refused to send (an
 * attachment changed since it was chosen; the failed reply says which).
 */
export function useReplyRouting(list: RefObject<MessageListHandle | null>, onRefused: (text: string, files: FileInfo[]) => void): ReplyRouting {
  const [inFlight, setInFlight] = useState(0);
  const busy = useLatest(inFlight > 0);
  const router = useRef(new ReplyRouter());
  const refusedRef = useLatest(onRefused);

  // Exactly one handler per host event: drop every handler, then subscribe.
  useEffect(() => {
    subscribeOnly("chat-message", (ev) => router.current.apply(list.current, ev));
    subscribeOnly("chat-message-extra", (ev) => applyExtra(router.current, list.current, ev));
    return () => unsubscribe("chat-message", "chat-message-extra");
  }, [list]);

  const sendPrompt = useCallback(
    (text: string, files: FileInfo[]) => {
      const id = uuidV4();
      const settled = () => {
        router.current.settled(id);
        setInFlight((n) => n - 1);
      };
      const refused = () => {
        settled();
        refusedRef.current(text, files);
      };
      router.current.sent(id);
      setInFlight((n) => n + 1);
      void client.SendMessageStream(text).then(settled, refused);
      list.current?.addMsg({ role: "user", message: text, id, files });
    },
    [list, refusedRef],
  );

  const regenerate = useCallback((replyId: string) => {
    const settled = () => {
      router.current.settled(replyId);
      setInFlight((n) => n - 1);
    };
    router.current.regenerating(replyId);
    setInFlight((n) => n + 1);
    void client.RegenerateLastReply().then(settled, settled);
  }, []);

  const stopReply = useCallback(() => {
    void client.StopMessageStream().catch(() => {});
  }, []);

  return { inFlight, busy, sendPrompt, regenerate, stopReply };
}
