// The events the host sends to the page, by name, with what each carries.
// The names are the host's own; a payload is what the host means to send,
// and handlers still check it, as anything from outside the page.
import { runtime } from "./bridge";
import type { ChatMessageEvent, ReplyExtraEvent } from "./types";

export interface HostEvents {
  /** A reply starts ("add") or grows ("append"). */
  "chat-message": [event: ChatMessageEvent];
  /** What a reply carries besides its text (thoughts, usage, sources...). */
  "chat-message-extra": [event: ReplyExtraEvent];
  /** The engine selected a model (a new session, or NotifyChangeModel); without "models/". */
  "chat-change-model": [model: string];
  /** The stored sessions changed: the sidebar asks for them again. */
  "update-session-list": [];
  /** The engine's current session. */
  "set-session-id": [uuid: string];
}

export type HostEventName = keyof HostEvents;

/** Subscribes to a host event the way every page handler does: first drop
 * every handler of that name, then register one without a call limit. */
export function subscribeOnly<N extends HostEventName>(name: N, handler: (...values: HostEvents[N]) => void): () => void {
  runtime.EventsOff(name);
  return runtime.EventsOnMultiple(name, handler as (...values: unknown[]) => void, -1);
}

/** Drops every handler of each host event named, one name at a time. */
export function unsubscribe(...names: HostEventName[]): void {
  for (const name of names) runtime.EventsOff(name);
}
