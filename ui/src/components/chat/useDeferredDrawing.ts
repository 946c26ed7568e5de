import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { entriesInBand, listPieces, planDrawing, type ListPiece } from "@/features/chat/lazyEntries";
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

/** How far beyond the visible part of the list an entry counts as near it:
 * half a view above and below (the observer's root margin). */
const NEAR_MARGIN = "50% 0px";
const NEAR_FRACTION = 0.5;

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
  /** The list as drawn: entries, and runs of entries never near the view. */
  pieces: ListPiece[];
  /** A list just opened: plans which entries wait. */
  load(list: DisplayMessage[]): void;
  /** The list was emptied. */
  reset(): void;
  /** Gives the entry `key` a box of its own (plain text) when it is in a run,
   * e.g. to scroll to it. */
  expose(key: string): void;
}

/** Entries of a long list opened through `load` are drawn as they come near
 * the view: first only their room (runs of them one block), then their plain
 * text once near the view, until they are drawn (needs an
 * IntersectionObserver). `boxRef` is the scrolling list of `messages`; while
 * `scrollingRef` holds a value (a scroll to the bottom runs) changes of
 * height leave the scroll position alone. */
export function useDeferredDrawing(
  boxRef: RefObject<HTMLDivElement | null>,
  scrollingRef: RefObject<unknown>,
  messages: readonly DisplayMessage[],
): DeferredDrawing {
  const [deferred, setDeferred] = useState<ReadonlyMap<string, number>>(NOTHING_DEFERRED);
  const [shown, setShown] = useState<ReadonlySet<string>>(NOTHING_SHOWN);
  // Counts the loads, so that each one plans its own first drawings.
  const [loaded, setLoaded] = useState(0);
  const anchorRef = useRef<Anchor | null>(null);
  const soonRef = useRef<string[]>([]);
  // The observers' own operations (see below): watch what was just drawn,
  // forget what was near in the list before.
  const watchRef = useRef<{ sync: () => void; forget: () => void } | null>(null);

  const pieces = useMemo(() => listPieces(messages, deferred, shown), [messages, deferred, shown]);
  // What the observers' callbacks read: the list and its state as last drawn.
  const drawnRef = useRef({ messages, deferred, shown });
  useLayoutEffect(() => {
    drawnRef.current = { messages, deferred, shown };
  }, [messages, deferred, shown]);

  const load = useCallback(
    (list: DisplayMessage[]) => {
      const box = boxRef.current;
      const canDefer = typeof IntersectionObserver !== "undefined";
      const view = { width: box?.clientWidth || window.innerWidth, height: box?.clientHeight || window.innerHeight };
      const plan = canDefer ? planDrawing(list, view) : { deferred: NOTHING_DEFERRED, soon: [] };
      soonRef.current = plan.soon;
      watchRef.current?.forget();
      setDeferred(plan.deferred);
      setShown(NOTHING_SHOWN);
      setLoaded((n) => n + 1);
    },
    [boxRef],
  );

  const reset = useCallback(() => {
    soonRef.current = [];
    watchRef.current?.forget();
    setDeferred(NOTHING_DEFERRED);
    setShown(NOTHING_SHOWN);
  }, []);

  const show = useCallback((keys: readonly string[]) => {
    if (keys.length === 0) return;
    setShown((s) => {
      if (keys.every((k) => s.has(k))) return s;
      const next = new Set(s);
      for (const k of keys) next.add(k);
      return next;
    });
  }, []);

  const undefer = useCallback(
    (keys: readonly string[]) => {
      const box = boxRef.current;
      if (!keys.some((k) => drawnRef.current.deferred.has(k))) return;
      if (box) anchorRef.current = firstVisible(box);
      setDeferred((d) => {
        if (!keys.some((k) => d.has(k))) return d;
        const next = new Map(d);
        for (const k of keys) next.delete(k);
        return next;
      });
    },
    [boxRef],
  );

  // The end of a list just opened is drawn once its first view is painted.
  useEffect(() => {
    const soon = soonRef.current;
    if (soon.length === 0) return;
    soonRef.current = [];
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => undefer(soon), SOON_MS);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [loaded, undefer]);

  // One pair of observers for the list's life. Deferred entries show their
  // plain text as soon as they come within half a view of the visible part,
  // and are drawn as Markdown once the list has rested there for SETTLE_MS.
  // A run is watched as one block: when it comes near, the entries of it
  // that lie within that band get boxes of their own (and are then watched
  // one by one); while it stays near, each scroll looks again.
  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof IntersectionObserver === "undefined") return;
    const near = new Set<string>();
    const nearRuns = new Set<HTMLElement>();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame: number | undefined;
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
    // The entries of the runs near the view that lie within the band.
    const openRuns = () => {
      frame = undefined;
      if (nearRuns.size === 0) return;
      const { messages: list, deferred: d } = drawnRef.current;
      const view = box.getBoundingClientRect();
      const margin = view.height * NEAR_FRACTION;
      const keys: string[] = [];
      for (const el of nearRuns) {
        if (!el.isConnected) {
          nearRuns.delete(el);
          continue;
        }
        const from = Number(el.dataset.runFrom);
        const to = Number(el.dataset.runTo);
        if (!(to <= list.length)) continue;
        keys.push(...entriesInBand(list, d, from, to, el.getBoundingClientRect().top, view.top - margin, view.bottom + margin));
      }
      show(keys);
    };
    const io = new IntersectionObserver(
      (changes) => {
        const keys: string[] = [];
        for (const c of changes) {
          const el = c.target as HTMLElement;
          if (el.dataset.runFrom !== undefined) {
            if (c.isIntersecting) nearRuns.add(el);
            else nearRuns.delete(el);
            continue;
          }
          const key = el.dataset.key ?? "";
          if (c.isIntersecting) {
            near.add(key);
            keys.push(key);
          } else near.delete(key);
        }
        show(keys);
        openRuns();
        if (near.size > 0) restart();
      },
      { root: box, rootMargin: NEAR_MARGIN },
    );
    // A plain entry is laid out only once it comes near the view, when its
    // estimated room becomes its real height. For one above the view, the
    // list scrolls by the difference, so what the user looks at stays put.
    const heights = new WeakMap<Element, number>();
    const ro =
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
    // Watches what is new among the list's children, and stops watching what
    // left or was drawn.
    const watched = new Set<HTMLElement>();
    const sync = () => {
      if (watched.size === 0 && drawnRef.current.deferred.size === 0) return;
      for (const el of watched) {
        if (el.isConnected && el.parentElement === box && (el.hasAttribute("data-deferred-entry") || el.dataset.runFrom !== undefined)) continue;
        watched.delete(el);
        io.unobserve(el);
        ro?.unobserve(el);
        nearRuns.delete(el);
      }
      for (const child of Array.from(box.children)) {
        const el = child as HTMLElement;
        if (watched.has(el)) continue;
        const entry = el.hasAttribute("data-deferred-entry");
        if (!entry && el.dataset.runFrom === undefined) continue;
        watched.add(el);
        io.observe(el);
        if (entry) ro?.observe(el);
      }
    };
    // Another list: what was near belongs to the one before.
    const forget = () => {
      near.clear();
      nearRuns.clear();
      clearTimeout(timer);
      timer = undefined;
    };
    watchRef.current = { sync, forget };
    const onScroll = () => {
      if (timer !== undefined) restart();
      if (nearRuns.size > 0 && frame === undefined) frame = requestAnimationFrame(openRuns);
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      watchRef.current = null;
      io.disconnect();
      ro?.disconnect();
      clearTimeout(timer);
      if (frame !== undefined) cancelAnimationFrame(frame);
      box.removeEventListener("scroll", onScroll);
    };
  }, [boxRef, scrollingRef, show, undefer]);

  // After each drawing: watch the new deferred entries and runs, let go of
  // those gone.
  useLayoutEffect(() => {
    watchRef.current?.sync();
  }, [pieces]);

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

  const expose = useCallback((key: string) => show([key]), [show]);

  return { deferred, shown, pieces, load, reset, expose };
}
