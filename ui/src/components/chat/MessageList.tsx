import { forwardRef, memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { addExtra, appendLast, awaitingReply, continueReply, replaceReply, startReply, type DisplayMessage } from "@/features/chat/messages";
import type { ReplyExtraEvent } from "@/bridge/types";
import { writeClipboard } from "@/lib/clipboard";
import { MessageEntry } from "./MessageEntry";
import { useDeferredDrawing } from "@/features/chat/useDeferredDrawing";
import { useScrollToBottom } from "./useScrollToBottom";
import { useSpacerHeights, type Heights } from "./useSpacerHeights";
import { onPageEvent } from "@/lib/pageEvents";

export interface MessageListHandle {
  addMsg(m: DisplayMessage): void;
  appendLastMsg(m: DisplayMessage): void;
  /** Starts a reply right after the prompt `promptId`; dropped when that
   * prompt is not on screen. */
  addReply(promptId: string, m: DisplayMessage): void;
  /** Continues the reply with `m.id`; dropped when it is not on screen. */
  appendReply(m: DisplayMessage): void;
  /** Adds a thought, the usage, Search Suggestions or URL context to the
   * reply with `ev.id`; dropped when it is not on screen. */
  addExtra(ev: ReplyExtraEvent): void;
  /** Starts a reply asked again in the place of the reply `oldId`. */
  replaceReply(oldId: string, m: DisplayMessage): void;
  reset(): void;
  loadMsgs(list: DisplayMessage[]): void;
  /** The id of the entry after the one with `id`, if any. */
  entryAfter(id: string): string | undefined;
  /** The entries as last drawn. */
  entries(): readonly DisplayMessage[];
  /** Applies the pieces waiting for the next frame now (the caller draws
   * them, e.g. inside `flushSync`). */
  flush(): void;
}

function LoadingIndicator() {
  return (
    <div className="flex items-center gap-1 px-4 py-2" data-testid="loading">
      {[0, 1].map((i) => (
        <span key={i} className="kestrel-bars" aria-hidden>
          <span />
          <span />
          <span />
        </span>
      ))}
    </div>
  );
}

/** `ScrollSpacer`: pads the end of the list so a new prompt can be lifted to
 * the top of the view, shrinking as the reply grows. */
const ScrollSpacer = memo(function ScrollSpacer({ on, boxHeight, itemHeight, lastAssistantHeight }: Heights & { on: boolean }) {
  const h = boxHeight - itemHeight - lastAssistantHeight - 10;
  if (!on || h <= 0) return null;
  return <div className="w-full shrink-0" style={{ minHeight: h }} data-testid="scroll-spacer" />;
});

export interface MessageListProps {
  /** Asks the last reply again; its button shows only while this is set. */
  onRegenerate?: (replyId: string) => void;
  /** Branches the conversation at a message; offered on every entry while set. */
  onBranch?: (msgId: string) => void;
  /** Puts a prompt back into the composer; offered on every prompt while set. */
  onEdit?: (m: DisplayMessage) => void;
}

/** How long streamed pieces wait at most for a frame (none come while the
 * window is hidden). */
export const STREAM_FALLBACK_MS = 100;

/** `MessageList`: the conversation of the open session. */
/** How long an entry reached from the search stays highlighted. */
export const REVEAL_FLASH_MS = 2000;

export const MessageList = forwardRef<MessageListHandle, MessageListProps>(function MessageList({ onRegenerate, onBranch, onEdit }, ref) {
  const [messages, setMessages] = useState<DisplayMessage[]>([]);
  // The entries as last drawn, for entryAfter.
  const shownRef = useRef(messages);
  useLayoutEffect(() => {
    shownRef.current = messages;
  }, [messages]);
  const [spacer, setSpacer] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  const lastRef = useRef<HTMLDivElement>(null);
  const { scrollToBottom, heading, awaitList, arrived, forgetList } = useScrollToBottom(boxRef);
  // Set by a list that came after the scroll to the bottom asked for it had
  // run: that scroll is made again once the list is drawn.
  const bottomAfterLoad = useRef(false);
  // Entries not drawn yet (long lists opened through loadMsgs only).
  const { deferred, shown, pieces, load, reset, expose } = useDeferredDrawing(boxRef, heading, messages);
  const heights = useSpacerHeights(boxRef, lastRef, messages);

  // Streamed pieces are drawn once per frame: those arriving between two
  // frames wait in `pending` and are applied together just before the next
  // frame is drawn, so that frame shows the whole text received so far, and
  // a burst of pieces costs one drawing instead of one each. Every other
  // change applies the waiting pieces first, keeping the order of events.
  const pending = useRef<((list: DisplayMessage[]) => DisplayMessage[])[]>([]);
  const frame = useRef<{ raf: number; timer: ReturnType<typeof setTimeout> } | null>(null);
  const applyPending = useCallback(() => {
    if (frame.current) {
      cancelAnimationFrame(frame.current.raf);
      clearTimeout(frame.current.timer);
      frame.current = null;
    }
    const steps = pending.current;
    if (steps.length === 0) return;
    pending.current = [];
    setMessages((list) => steps.reduce((l, step) => step(l), list));
  }, []);
  const drawPending = useCallback(() => flushSync(applyPending), [applyPending]);
  const stream = useCallback(
    (step: (list: DisplayMessage[]) => DisplayMessage[]) => {
      pending.current.push(step);
      // No frames come while the view is hidden: the pieces are then applied
      // a little later all the same.
      if (!frame.current) frame.current = { raf: requestAnimationFrame(drawPending), timer: setTimeout(drawPending, STREAM_FALLBACK_MS) };
    },
    [drawPending],
  );
  const change = useCallback(
    (step: (list: DisplayMessage[]) => DisplayMessage[]) => {
      applyPending();
      setMessages(step);
    },
    [applyPending],
  );
  useEffect(
    () => () => {
      if (frame.current) {
        cancelAnimationFrame(frame.current.raf);
        clearTimeout(frame.current.timer);
      }
    },
    [],
  );

  useImperativeHandle(
    ref,
    () => ({
      addMsg: (m) => change((list) => [...list, m]),
      appendLastMsg: (m) => stream((list) => appendLast(list, m)),
      addReply: (promptId, m) => change((list) => startReply(list, promptId, m)),
      appendReply: (m) => stream((list) => continueReply(list, m)),
      addExtra: (ev) => change((list) => addExtra(list, ev)),
      replaceReply: (oldId, m) => change((list) => replaceReply(list, oldId, m)),
      reset: () => {
        change(() => []);
        reset();
        forgetList();
      },
      loadMsgs: (list) => {
        change(() => list);
        load(list);
        if (arrived()) bottomAfterLoad.current = true;
      },
      entryAfter: (id) => {
        const list = shownRef.current;
        const at = list.findIndex((m) => m.id === id);
        return at >= 0 && at + 1 < list.length ? list[at + 1].id : undefined;
      },
      entries: () => shownRef.current,
      flush: applyPending,
    }),
    [load, reset, change, stream, applyPending, arrived, forgetList],
  );

  // A new prompt in a conversation that already holds an exchange turns the
  // spacer on (when the entries change, not on every drawing, so that
  // "msgbox-scroll-to-bottom" can turn it off).
  useLayoutEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the spacer follows the entries, and is drawn with them
    if (messages.length > 2 && messages[messages.length - 1].role === "user") setSpacer(true);
  }, [messages]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- turned off once the reply fills the view, as measured after drawing
    if (spacer && heights.lastAssistantHeight > 0 && heights.boxHeight > 0 && heights.lastAssistantHeight >= heights.boxHeight) setSpacer(false);
  }, [spacer, heights]);

  // A new prompt in a conversation that already holds an exchange: every
  // redraw is followed, on the next turn, by a scroll to the bottom.
  const count = messages.length;
  useEffect(() => {
    if (count > 2 && awaitingReply(count)) {
      const timer = setTimeout(scrollToBottom, 0);
      return () => clearTimeout(timer);
    }
  });

  // "msgbox-scroll-to-bottom" comes as a stored session is being opened. Its
  // scroll runs 200 ms later whatever the list holds then; when the session's
  // list comes only after that, it is scrolled to its bottom once drawn.
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const onScrollToBottom = () => {
      setSpacer(false);
      const awaiting = awaitList();
      timers.push(
        setTimeout(() => {
          awaiting.ran();
          scrollToBottom();
        }, 200),
      );
    };
    const off = onPageEvent("msgbox-scroll-to-bottom", onScrollToBottom);
    return () => {
      off();
      timers.forEach(clearTimeout);
    };
  }, [scrollToBottom, awaitList]);
  useEffect(() => {
    if (!bottomAfterLoad.current) return;
    bottomAfterLoad.current = false;
    scrollToBottom();
  }, [messages, scrollToBottom]);

  // "msgbox-reveal-message" (a search hit chosen): once the entry with that
  // message id is in the list, it is scrolled to the middle of the view and
  // highlighted for REVEAL_FLASH_MS. Entries not drawn yet have their
  // estimated room, so one far up is reached at once; one in a run of
  // entries never shown first gets a box of its own.
  const revealRef = useRef<string | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const reveal = useCallback(() => {
    const id = revealRef.current;
    const box = boxRef.current;
    if (!id || !box) return;
    const entry = Array.from(box.children).find((c) => c.getAttribute("data-key") === id);
    if (!entry) {
      if (shownRef.current.some((m) => m.id === id)) expose(id);
      return;
    }
    revealRef.current = null;
    entry.scrollIntoView?.({ block: "center" });
    setFlash(id);
  }, [expose]);
  useEffect(() => {
    return onPageEvent("msgbox-reveal-message", (id: unknown) => {
      if (typeof id !== "string" || !id) return;
      revealRef.current = id;
      forgetList();
      setSpacer(false);
    });
  }, [forgetList]);
  useLayoutEffect(reveal, [pieces, reveal]);
  useEffect(() => {
    if (!flash) return;
    const timer = setTimeout(() => setFlash(null), REVEAL_FLASH_MS);
    return () => clearTimeout(timer);
  }, [flash]);

  // Command+c copies a selection that lies inside the list.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.metaKey || e.key !== "c") return;
      const sel = window.getSelection();
      if (!sel || sel.rangeCount === 0) return;
      const box = boxRef.current;
      if (!box || !box.contains(sel.getRangeAt(0).commonAncestorContainer)) return;
      e.preventDefault();
      void writeClipboard(sel.toString());
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div ref={boxRef} className="kestrel-scroll min-h-0 w-full flex-1 overflow-y-auto overflow-x-hidden bg-transparent" data-testid="message-list">
      {pieces.map((piece) => {
        if (piece.kind === "run") {
          // Entries never near the view yet: their summed room, nothing else.
          return (
            <div
              key={piece.key}
              data-run-from={piece.from}
              data-run-to={piece.to}
              data-entries={piece.to - piece.from}
              aria-hidden
              className="w-full"
              style={{ height: piece.room }}
            />
          );
        }
        const { index: i, key } = piece;
        const m = messages[i];
        const estimate = deferred.get(key);
        return (
          <div
            key={key}
            data-key={key}
            data-deferred-entry={estimate !== undefined ? "" : undefined}
            data-revealed={flash === key ? "" : undefined}
            ref={i === messages.length - 1 ? lastRef : undefined}
            className={
              flash === key
                ? "w-full rounded-md bg-amber-100 transition-colors dark:bg-amber-400/15 duration-700"
                : "w-full transition-colors duration-700"
            }
          >
            <MessageEntry
              m={m}
              role={m.role}
              estimate={estimate}
              plain={estimate !== undefined && shown.has(key)}
              onRegenerate={i === messages.length - 1 && m.role === "model" ? onRegenerate : undefined}
              onBranch={onBranch}
              onEdit={m.role === "user" ? onEdit : undefined}
            />
          </div>
        );
      })}
      {awaitingReply(count) ? <LoadingIndicator /> : null}
      <ScrollSpacer on={spacer} {...heights} />
    </div>
  );
});
