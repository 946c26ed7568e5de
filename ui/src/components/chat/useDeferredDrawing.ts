import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { planDrawing } from "@/features/chat/lazyEntries";
import type { DisplayMessage } from "@/features/chat/messages";
import { isAtBottom } from "./useScrollToBottom";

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

export interface DeferredDrawing {
  /** Entries not drawn yet, with their estimated heights. */
  deferred: ReadonlyMap<string, number>;
  /** Deferred entries that have come near the view: shown as plain text. */
  shown: ReadonlySet<string>;
  /** A list just opened: plans which entries wait. */
  load(list: DisplayMessage[]): void;
  /** The list was emptied. */
  reset(): void;
}

/** Entries of a long list opened through `load` are drawn as they come near
 * the view: their room, then their plain text once near the view, until they
 * are drawn (needs an IntersectionObserver). `boxRef` is the scrolling list;
 * while `scrollingRef` holds a value (a scroll to the bottom runs) changes of
 * height leave the scroll position alone. */
export function useDeferredDrawing(boxRef: RefObject<HTMLDivElement | null>, scrollingRef: RefObject<unknown>): DeferredDrawing {
  const [deferred, setDeferred] = useState<ReadonlyMap<string, number>>(NOTHING_DEFERRED);
  const [shown, setShown] = useState<ReadonlySet<string>>(NOTHING_SHOWN);
  const anchorRef = useRef<Anchor | null>(null);
  const soonRef = useRef<string[]>([]);

  const load = useCallback(
    (list: DisplayMessage[]) => {
      const box = boxRef.current;
      const canDefer = typeof IntersectionObserver !== "undefined";
      const view = { width: box?.clientWidth || window.innerWidth, height: box?.clientHeight || window.innerHeight };
      const plan = canDefer ? planDrawing(list, view) : { deferred: NOTHING_DEFERRED, soon: [] };
      soonRef.current = plan.soon;
      setDeferred(plan.deferred);
      setShown(NOTHING_SHOWN);
    },
    [boxRef],
  );

  const reset = useCallback(() => {
    soonRef.current = [];
    setDeferred(NOTHING_DEFERRED);
    setShown(NOTHING_SHOWN);
  }, []);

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
            if (shift !== 0 && !scrollingRef.current) box.scrollTop += shift;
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
  }, [boxRef, scrollingRef, deferred]);

  // Drawing entries changes their height. A list scrolled to its bottom stays
  // there; otherwise the entry at the top of the view keeps its place, so
  // nothing the user looks at moves.
  useLayoutEffect(() => {
    const anchor = anchorRef.current;
    anchorRef.current = null;
    const box = boxRef.current;
    if (!anchor || !box || scrollingRef.current) return;
    if (anchor.atBottom) {
      box.scrollTop = box.scrollHeight;
      return;
    }
    if (!anchor.el || !anchor.el.isConnected) return;
    const moved = anchor.el.getBoundingClientRect().top - anchor.top;
    if (moved !== 0) box.scrollTop += moved;
  }, [boxRef, scrollingRef, deferred]);

  return { deferred, shown, load, reset };
}
