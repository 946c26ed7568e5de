// The page's own events between parts that do not hold each other: one
// typed emitter over DOM events, so each keeps its name and goes through the
// same target (document or window) a listener there has always watched.
import type { Session } from "@/bridge/types";

export interface PageEvents {
  /** The session menu asks for the rename dialog. */
  "rename-session": Session;
  /** The session menu asks to delete a session (after the user confirms). */
  "delete-session": Session;
  /** A session was opened from the sidebar: the message list goes to its end. */
  "msgbox-scroll-to-bottom": undefined;
  /** A search hit was chosen: the message list shows the message with this id. */
  "msgbox-reveal-message": string;
}

export type PageEventName = keyof PageEvents;

// The session events go through the document, the message list's through the window.
const targets: Record<PageEventName, () => EventTarget> = {
  "rename-session": () => document,
  "delete-session": () => document,
  "msgbox-scroll-to-bottom": () => window,
  "msgbox-reveal-message": () => window,
};

/** Sends a page event with its detail. */
export function emitPageEvent<N extends PageEventName>(name: N, ...detail: PageEvents[N] extends undefined ? [] : [PageEvents[N]]): void {
  targets[name]().dispatchEvent(detail.length === 0 ? new CustomEvent(name) : new CustomEvent(name, { detail: detail[0] }));
}

/** Listens to a page event; the detail is passed as the event carried it
 * (a listener still checks what it needs). Returns the unsubscribe. */
export function onPageEvent<N extends PageEventName>(name: N, handler: (detail: PageEvents[N]) => void): () => void {
  const target = targets[name]();
  const listener = (e: Event) => handler((e as CustomEvent<PageEvents[N]>).detail);
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}
