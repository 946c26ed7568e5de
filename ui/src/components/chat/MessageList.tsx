import { Component, forwardRef, memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, Copy, FileImage, FileText } from "lucide-react";
import { app } from "@/bridge/bridge";
import type { FileInfo } from "@/bridge/types";
import { writeClipboard } from "@/lib/clipboard";
import { LazyMarkdownView } from "./LazyMarkdownView";
import { entryKey, planDrawing } from "./lazyEntries";
import { appendLast, awaitingReply, baseName, continueReply, errorMarkdown, replyNotice, startReply, userBubbleMarkdown, type DisplayMessage, type ReplyNotice } from "./messages";

export interface MessageListHandle {
  addMsg(m: DisplayMessage): void;
  appendLastMsg(m: DisplayMessage): void;
  /** Starts a reply right after the prompt `promptId`; dropped when that
   * prompt is not on screen. */
  addReply(promptId: string, m: DisplayMessage): void;
  /** Continues the reply with `m.id`; dropped when it is not on screen. */
  appendReply(m: DisplayMessage): void;
  reset(): void;
  loadMsgs(list: DisplayMessage[]): void;
}

const AttachmentRows = memo(function AttachmentRows({ files }: { files: FileInfo[] }) {
  const { t } = useTranslation();
  return (
    <div className="mt-1 flex flex-col gap-0.5" data-testid="attachments">
      <div className="flex items-center gap-1 text-xs font-light text-gray-400">
        <span>{t("attachment")}</span>
        <ChevronDown className="h-3 w-3" />
      </div>
      {files.map((f, i) => (
        <div
          key={i}
          role="button"
          tabIndex={0}
          className="flex cursor-pointer items-center gap-1 text-xs text-gray-600 hover:text-gray-900"
          onClick={() => void app.OpenFile(f.path).catch(() => {})}
        >
          {f.fileType === "img" ? <FileImage className="h-4 w-4 shrink-0" /> : <FileText className="h-4 w-4 shrink-0" />}
          <span className="truncate">{baseName(f.path)}</span>
        </div>
      ))}
    </div>
  );
});

function UserBubble({ m }: { m: DisplayMessage }) {
  const files = m.files ?? [];
  return (
    <div className="flex w-full justify-end px-4" data-role="user">
      <div className="max-w-[90%] rounded-2xl bg-gray-100 px-3 py-2 text-[14px]">
        <LazyMarkdownView text={userBubbleMarkdown(m.message, files)} from="user" />
        {files.length > 0 ? <AttachmentRows files={files} /> : null}
      </div>
    </div>
  );
}

/** The Markdown a reply block copies: its text, and for a failed reply the
 * error Markdown (alone when no text came before the failure). */
function replyCopyText(m: DisplayMessage, notice: ReplyNotice | null, label: string): string {
  if (notice?.kind !== "failed") return m.message;
  const error = errorMarkdown(label, notice.rest);
  return m.message ? m.message + "\n\n" + error : error;
}

/** A small line under a reply: why it ended early, or that it was not stored. */
function NoticeLine({ notice }: { notice: Exclude<ReplyNotice, { kind: "failed" }> }) {
  const { t } = useTranslation();
  return (
    <div className={notice.kind === "notSaved" ? "mt-1 text-xs text-red-600" : "mt-1 text-xs text-gray-400"} data-testid="reply-notice">
      {notice.key ? t(notice.key) : null}
      {notice.rest}
    </div>
  );
}

function ReplyBlock({ m }: { m: DisplayMessage }) {
  const { t } = useTranslation();
  const notice = replyNotice(m);
  const text = replyCopyText(m, notice, t("requestError"));
  return (
    <div className="mt-2 w-full px-2 text-gray-600" data-role="model">
      {notice?.kind === "failed" ? (
        <>
          {/* Text shown before the failure stays, with the error under it. */}
          {m.message ? <LazyMarkdownView text={m.message} /> : null}
          <LazyMarkdownView text={errorMarkdown(t("requestError"), notice.rest)} />
        </>
      ) : (
        <LazyMarkdownView text={m.message} />
      )}
      {notice && notice.kind !== "failed" ? <NoticeLine notice={notice} /> : null}
      {/* The row is there from the start and shown once the reply is
          finished: adding it then would make the Markdown view stop being
          the last child and restyle the whole reply. */}
      <div hidden={!m.finished}>
        <div className="mt-1 flex h-6 items-center border-t border-gray-100">
          <button
            type="button"
            className="flex items-center gap-1 border-0 bg-transparent px-1 text-xs text-gray-500 hover:text-gray-800"
            onClick={() => void writeClipboard(text)}
          >
            <Copy className="h-3 w-3" />
            {t("copy")}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Stands in for an entry not drawn yet. Until it first comes near the view
 * it is only its estimated room, `estimate` pixels: a long conversation holds
 * hundreds of them, and creating and styling their text is most of the cost
 * of opening it. Near the view (`plain`) it shows its text unformatted in the
 * same place, and the copy row's room, so that it takes about the height of
 * its drawing; laid out only while on screen, and until then in the same
 * room, so that showing the text moves nothing. */
function DeferredEntry({ m, estimate, plain }: { m: DisplayMessage; estimate: number; plain: boolean }) {
  const style = plain ? ({ contentVisibility: "auto", containIntrinsicSize: `auto ${estimate}px` } as const) : { height: estimate };
  if (m.role === "user") {
    return (
      <div className="flex w-full justify-end px-4" data-role="user" data-deferred="" style={style}>
        {plain ? (
          <div className="max-w-[90%] whitespace-pre-wrap break-words rounded-2xl bg-gray-100 px-3 py-2 text-[14px] leading-relaxed">{m.message}</div>
        ) : null}
      </div>
    );
  }
  return (
    <div className="mt-2 w-full px-2 text-gray-600" data-role="model" data-deferred="" style={style}>
      {plain ? <div className="whitespace-pre-wrap break-words text-[14px] leading-relaxed">{m.message || (m.isError ? m.errInfo : "")}</div> : null}
      {plain && m.finished ? <div className="mt-1 h-6 border-t border-gray-100" /> : null}
    </div>
  );
}

/** An entry drawn as plain text with a small notice, when drawing it
 * failed. */
function PlainEntry({ m }: { m: DisplayMessage }) {
  const { t } = useTranslation();
  const user = m.role === "user";
  return (
    <div className={user ? "flex w-full justify-end px-4" : "mt-2 w-full px-2 text-gray-600"} data-role={user ? "user" : "model"}>
      <div className={user ? "max-w-[90%] rounded-2xl bg-gray-100 px-3 py-2" : ""}>
        <div className="whitespace-pre-wrap break-words text-[14px] leading-relaxed">
          {m.message}
          {m.isError && m.errInfo ? (m.message ? "\n\n" : "") + m.errInfo : null}
        </div>
        <div className="mt-1 text-xs text-gray-400" data-testid="render-failed">
          {t("renderFailed")}
        </div>
      </div>
    </div>
  );
}

/** Keeps a failure to draw one entry inside that entry: it shows as plain
 * text instead of taking the page down. The next version of the entry (a
 * streamed piece) is drawn normally again. */
class EntryBoundary extends Component<{ m: DisplayMessage; children: ReactNode }, { failed: boolean; m: DisplayMessage }> {
  state = { failed: false, m: this.props.m };

  static getDerivedStateFromProps(props: { m: DisplayMessage }, state: { m: DisplayMessage }) {
    return props.m === state.m ? null : { failed: false, m: props.m };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error("Message could not be drawn:", error);
  }

  render() {
    return this.state.failed ? <PlainEntry m={this.props.m} /> : this.props.children;
  }
}

/** One entry; redrawn only when its message object, its role or its
 * deferral changes. `estimate` is set while the entry is deferred; `plain`
 * once a deferred entry has come near the view. */
const MessageEntry = memo(
  function MessageEntry({ m, estimate, plain }: { m: DisplayMessage; role: string; estimate: number | undefined; plain: boolean }) {
    if (m.role === "system") return null;
    let drawn;
    if (estimate !== undefined) drawn = <DeferredEntry m={m} estimate={estimate} plain={plain} />;
    else if (m.role === "user") drawn = <UserBubble m={m} />;
    else drawn = <ReplyBlock m={m} />;
    return <EntryBoundary m={m}>{drawn}</EntryBoundary>;
  },
  (a, b) => a.m === b.m && a.role === b.role && a.estimate === b.estimate && a.plain === b.plain,
);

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

interface Heights {
  boxHeight: number;
  itemHeight: number;
  lastAssistantHeight: number;
}

/** `ScrollSpacer`: pads the end of the list so a new prompt can be lifted to
 * the top of the view, shrinking as the reply grows. */
const ScrollSpacer = memo(function ScrollSpacer({ on, boxHeight, itemHeight, lastAssistantHeight }: Heights & { on: boolean }) {
  const h = boxHeight - itemHeight - lastAssistantHeight - 10;
  if (!on || h <= 0) return null;
  return <div className="w-full shrink-0" style={{ minHeight: h }} data-testid="scroll-spacer" />;
});

const NOTHING_DEFERRED: ReadonlyMap<string, number> = new Map();
const NOTHING_SHOWN: ReadonlySet<string> = new Set();
/** How long the list must rest before entries that came near the view are
 * drawn, so that a scroll passing over them (such as the smooth scroll to the
 * bottom) draws no Markdown on its way. */
const SETTLE_MS = 150;

/** After the first frame of a list just opened, the wait before its end is
 * drawn: long enough for that frame to be painted first, well before the
 * scroll to the bottom that follows the opening of a session (200 ms). */
const SOON_MS = 40;

/** A scroll to the bottom that ended short of it (entries changed height
 * while it ran) is made again once the list has been still this long, at
 * most BOTTOM_RETRIES times. */
const BOTTOM_RETRY_MS = 120;
const BOTTOM_RETRIES = 5;
/** Keys that scroll the page, and the list's events that start a scroll of the user's own. */
const SCROLL_KEYS = new Set(["PageUp", "PageDown", "Home", "End", "ArrowUp", "ArrowDown", " "]);
const USER_SCROLL_EVENTS = ["wheel", "touchstart", "mousedown"];

/** The list shows its last pixel. */
function isAtBottom(box: HTMLElement): boolean {
  return box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
}

/** Scrolls the list smoothly to its current bottom. */
function smoothToBottom(box: HTMLElement): void {
  box.scrollTo({ top: box.scrollHeight, behavior: "smooth" });
}

interface Anchor {
  /** The list was scrolled to its bottom. */
  atBottom: boolean;
  /** The first entry that shows in the view, and where it was. */
  el: Element | null;
  top: number;
}

function firstVisible(box: HTMLElement): Anchor {
  const atBottom = box.scrollTop > 0 && isAtBottom(box);
  const top = box.getBoundingClientRect().top;
  for (const el of Array.from(box.children)) {
    const r = el.getBoundingClientRect();
    if (r.bottom > top) return { atBottom, el, top: r.top };
  }
  return { atBottom, el: null, top: 0 };
}

/** `MessageList`: the conversation of the open session. */
export const MessageList = forwardRef<MessageListHandle>(function MessageList(_props, ref) {
  const [messages, setMessages] = useState<DisplayMessage[]>([]);
  // Entries not drawn yet, with their estimated heights: their room, then
  // their plain text once near the view, until they are drawn (long lists
  // opened through loadMsgs only; needs an IntersectionObserver).
  const [deferred, setDeferred] = useState<ReadonlyMap<string, number>>(NOTHING_DEFERRED);
  // Deferred entries that have come near the view: shown as plain text.
  const [shown, setShown] = useState<ReadonlySet<string>>(NOTHING_SHOWN);
  const [spacer, setSpacer] = useState(false);
  const [heights, setHeights] = useState<Heights>({ boxHeight: 0, itemHeight: 0, lastAssistantHeight: 0 });
  const boxRef = useRef<HTMLDivElement>(null);
  const lastRef = useRef<HTMLDivElement>(null);
  const anchorRef = useRef<Anchor | null>(null);
  const soonRef = useRef<string[]>([]);
  // Set while a scroll to the bottom is under way (until the list rests at
  // its bottom or the user scrolls): heights that change meanwhile leave the
  // scroll position alone, since setting it would stop the smooth scroll.
  const headingRef = useRef<{ tries: number; timer?: ReturnType<typeof setTimeout> } | null>(null);

  useImperativeHandle(
    ref,
    () => ({
      addMsg: (m) => setMessages((list) => [...list, m]),
      appendLastMsg: (m) => setMessages((list) => appendLast(list, m)),
      addReply: (promptId, m) => setMessages((list) => startReply(list, promptId, m)),
      appendReply: (m) => setMessages((list) => continueReply(list, m)),
      reset: () => {
        setMessages([]);
        soonRef.current = [];
        setDeferred(NOTHING_DEFERRED);
        setShown(NOTHING_SHOWN);
      },
      loadMsgs: (list) => {
        setMessages(list);
        const box = boxRef.current;
        const canDefer = typeof IntersectionObserver !== "undefined";
        const view = { width: box?.clientWidth || window.innerWidth, height: box?.clientHeight || window.innerHeight };
        const plan = canDefer ? planDrawing(list, view) : { deferred: NOTHING_DEFERRED, soon: [] };
        soonRef.current = plan.soon;
        setDeferred(plan.deferred);
        setShown(NOTHING_SHOWN);
      },
    }),
    [],
  );

  // Deferred entries show their plain text as soon as they come within half a
  // view of the visible part, and are drawn as Markdown once the list has
  // rested there for SETTLE_MS; the end of a list just opened is drawn once
  // its first view is painted.
  useEffect(() => {
    const box = boxRef.current;
    if (!box || deferred.size === 0) return;
    const undefer = (keys: string[]) => {
      anchorRef.current = firstVisible(box);
      setDeferred((d) => {
        const next = new Map(d);
        for (const k of keys) next.delete(k);
        return next;
      });
    };
    let frame: number | undefined;
    let soonTimer: ReturnType<typeof setTimeout> | undefined;
    if (soonRef.current.length > 0) {
      const soon = soonRef.current;
      soonRef.current = [];
      frame = requestAnimationFrame(() => {
        soonTimer = setTimeout(() => undefer(soon), SOON_MS);
      });
    }
    const near = new Set<string>();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const draw = () => {
      timer = undefined;
      if (near.size === 0) return;
      const keys = [...near];
      near.clear();
      undefer(keys);
    };
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(draw, SETTLE_MS);
    };
    const observer = new IntersectionObserver(
      (changes) => {
        const show: string[] = [];
        for (const c of changes) {
          const key = (c.target as HTMLElement).dataset.key ?? "";
          if (c.isIntersecting) {
            near.add(key);
            show.push(key);
          } else near.delete(key);
        }
        if (show.length > 0) {
          setShown((s) => {
            if (show.every((k) => s.has(k))) return s;
            const next = new Set(s);
            for (const k of show) next.add(k);
            return next;
          });
        }
        if (near.size > 0) restart();
      },
      { root: box, rootMargin: "50% 0px" },
    );
    // A plain entry is laid out only once it comes near the view, when its
    // estimated room becomes its real height. For one above the view, the
    // list scrolls by the difference, so what the user looks at stays put.
    const heights = new Map<Element, number>();
    const sizes =
      typeof ResizeObserver === "undefined"
        ? undefined
        : new ResizeObserver((changes) => {
            const top = box.getBoundingClientRect().top;
            let shift = 0;
            for (const c of changes) {
              const el = c.target as HTMLElement;
              const height = el.offsetHeight;
              const before = heights.get(el);
              heights.set(el, height);
              // Entries drawn meanwhile are kept in place by the drawing's own anchoring.
              if (before === undefined || height === before || !el.hasAttribute("data-deferred-entry")) continue;
              if (el.getBoundingClientRect().top < top) shift += height - before;
            }
            if (shift !== 0 && !headingRef.current) box.scrollTop += shift;
          });
    box.querySelectorAll<HTMLElement>("[data-deferred-entry]").forEach((el) => {
      observer.observe(el);
      sizes?.observe(el);
    });
    const onScroll = () => {
      if (timer !== undefined) restart();
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      observer.disconnect();
      sizes?.disconnect();
      clearTimeout(timer);
      if (frame !== undefined) cancelAnimationFrame(frame);
      clearTimeout(soonTimer);
      box.removeEventListener("scroll", onScroll);
    };
  }, [deferred]);

  // Drawing entries changes their height. A list scrolled to its bottom stays
  // there; otherwise the entry at the top of the view keeps its place, so
  // nothing the user looks at moves.
  useLayoutEffect(() => {
    const anchor = anchorRef.current;
    anchorRef.current = null;
    const box = boxRef.current;
    if (!anchor || !box || headingRef.current) return;
    if (anchor.atBottom) {
      box.scrollTop = box.scrollHeight;
      return;
    }
    if (!anchor.el || !anchor.el.isConnected) return;
    const moved = anchor.el.getBoundingClientRect().top - anchor.top;
    if (moved !== 0) box.scrollTop += moved;
  }, [deferred]);

  // Waits for the list to rest, then checks that the scroll got to the bottom.
  const settleHeading = useCallback(() => {
    const heading = headingRef.current;
    if (!heading) return;
    clearTimeout(heading.timer);
    heading.timer = setTimeout(() => {
      const box = boxRef.current;
      if (!box || headingRef.current !== heading) return;
      if (isAtBottom(box) || heading.tries >= BOTTOM_RETRIES) {
        headingRef.current = null;
        return;
      }
      heading.tries++;
      smoothToBottom(box);
      settleHeading();
    }, BOTTOM_RETRY_MS);
  }, []);

  const scrollToBottom = useCallback(() => {
    const box = boxRef.current;
    if (!box) return;
    clearTimeout(headingRef.current?.timer);
    headingRef.current = { tries: 0 };
    smoothToBottom(box);
    settleHeading();
  }, [settleHeading]);

  // A scroll to the bottom waits while the list moves, and gives way to the
  // user's own scrolling.
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const onScroll = () => settleHeading();
    const stop = () => {
      clearTimeout(headingRef.current?.timer);
      headingRef.current = null;
    };
    const onKey = (e: KeyboardEvent) => {
      if (SCROLL_KEYS.has(e.key)) stop();
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    for (const name of USER_SCROLL_EVENTS) box.addEventListener(name, stop, { passive: true });
    window.addEventListener("keydown", onKey);
    return () => {
      stop();
      box.removeEventListener("scroll", onScroll);
      for (const name of USER_SCROLL_EVENTS) box.removeEventListener(name, stop);
      window.removeEventListener("keydown", onKey);
    };
  }, [settleHeading]);

  // Measure the list as drawn: the view, and the last entry by its role.
  const lastRole = messages[messages.length - 1]?.role;
  const measure = useCallback(() => {
    const box = boxRef.current;
    const lastHeight = lastRef.current?.offsetHeight ?? 0;
    const next: Heights = {
      boxHeight: box?.clientHeight ?? 0,
      itemHeight: lastRole === "user" ? lastHeight : 0,
      lastAssistantHeight: lastRole !== undefined && lastRole !== "user" && lastRole !== "system" ? lastHeight : 0,
    };
    setHeights((h) =>
      h.boxHeight === next.boxHeight && h.itemHeight === next.itemHeight && h.lastAssistantHeight === next.lastAssistantHeight ? h : next,
    );
  }, [lastRole]);

  // Once when the last entry changes (a new entry, a new list, another
  // role), before the drawing is shown. Growth of the last entry and of the
  // view is reported by a ResizeObserver after layout, at most once a frame,
  // so a streamed piece neither forces a layout nor draws the list twice.
  // Without a ResizeObserver every change of the entries is measured.
  const lastKey = messages.length === 0 ? null : messages[messages.length - 1].id || messages.length - 1;
  const hasObserver = typeof ResizeObserver !== "undefined";
  useLayoutEffect(measure, [measure, lastKey, messages.length, hasObserver ? null : messages]);

  useEffect(() => {
    if (!hasObserver) return;
    const observer = new ResizeObserver(() => measure());
    if (boxRef.current) observer.observe(boxRef.current);
    if (lastRef.current) observer.observe(lastRef.current);
    return () => observer.disconnect();
  }, [hasObserver, measure, lastKey, messages.length]);

  // A new prompt in a conversation that already holds an exchange turns the
  // spacer on (when the entries change, not on every drawing, so that
  // "msgbox-scroll-to-bottom" can turn it off).
  useLayoutEffect(() => {
    if (messages.length > 2 && messages[messages.length - 1].role === "user") setSpacer(true);
  }, [messages]);

  useEffect(() => {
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

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const onScrollToBottom = () => {
      setSpacer(false);
      timers.push(setTimeout(scrollToBottom, 200));
    };
    window.addEventListener("msgbox-scroll-to-bottom", onScrollToBottom);
    return () => {
      window.removeEventListener("msgbox-scroll-to-bottom", onScrollToBottom);
      timers.forEach(clearTimeout);
    };
  }, [scrollToBottom]);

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
      {messages.map((m, i) => {
        const key = entryKey(m, i);
        const estimate = deferred.get(key);
        return (
          <div key={key} data-key={key} data-deferred-entry={estimate !== undefined ? "" : undefined} ref={i === messages.length - 1 ? lastRef : undefined} className="w-full">
            <MessageEntry m={m} role={m.role} estimate={estimate} plain={estimate !== undefined && shown.has(key)} />
          </div>
        );
      })}
      {awaitingReply(count) ? <LoadingIndicator /> : null}
      <ScrollSpacer on={spacer} {...heights} />
    </div>
  );
});
