import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { listPieces, planDrawing, type ListPiece } from "./lazyEntries";
import type { DisplayMessage } from "./messages";
import { watchNearView, type NearViewWatch } from "./nearViewWatch";
import { firstVisible, restoreAnchor, type ScrollAnchor } from "./scrollAnchor";

const NOTHING_DEFERRED: ReadonlyMap<string, number> = new Map();
const NOTHING_SHOWN: ReadonlySet<string> = new Set();

/** After the first frame of a list just opened, the wait before its end is
 * drawn: long enough for that frame to be painted first, well before the
 * scroll to the bottom that follows the opening of a session (200 ms). */
const SOON_MS = 40;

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
  const anchorRef = useRef<ScrollAnchor | null>(null);
  const soonRef = useRef<string[]>([]);
  // The watch of the entries near the view (see below): it watches what was
  // just drawn and forgets what was near in the list before.
  const watchRef = useRef<NearViewWatch | null>(null);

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

  // One watch of the entries near the view for the list's life (see watchNearView).
  useEffect(() => {
    const box = boxRef.current;
    if (!box || typeof IntersectionObserver === "undefined") return;
    const watch = watchNearView(box, {
      drawn: () => drawnRef.current,
      show,
      draw: undefer,
      scrolling: () => !!scrollingRef.current,
    });
    watchRef.current = watch;
    return () => {
      watchRef.current = null;
      watch.stop();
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
    restoreAnchor(box, anchor);
  }, [boxRef, scrollingRef, deferred]);

  const expose = useCallback((key: string) => show([key]), [show]);

  return { deferred, shown, pieces, load, reset, expose };
}
