import type { ChatMessageEvent, ReplyExtraEvent } from "@/bridge/types";
import type { MessageListHandle } from "@/components/chat/MessageList";
import { messageToDisplay, type DisplayMessage } from "./messages";

/**
 * Puts the pieces of replies into the entries they belong to. The engine
 * answers prompts first come, first served, so a reply that starts ("add")
 * answers the oldest prompt sent from this page that is still waiting; it is
 * drawn right after that prompt, or dropped when the prompt is no longer on
 * screen (another session opened, a new one started). Later pieces
 * ("append") go to the entry with their message id, or are dropped with it.
 *
 * Why by arrival order and not by id: the page names a prompt with an id of
 * its own, which never reaches the engine (SendMessageStream takes the text
 * alone), and a reply's id is the engine's, first seen on its first piece.
 * Nothing in a reply names the prompt it answers. What holds the two
 * together is the engine's exchange queue: each exchange waits for the one
 * before it, so replies start in the order their prompts were sent.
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
