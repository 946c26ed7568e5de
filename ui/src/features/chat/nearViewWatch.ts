import { entriesInBand } from "./lazyEntries";
import type { DisplayMessage } from "./messages";

/** How long the list must rest before entries that came near the view are
 * drawn, so that a scroll passing over them (such as the smooth scroll to the
 * bottom) draws no Markdown on its way. */
const SETTLE_MS = 150;

/** How far beyond the visible part of the list an entry counts as near it:
 * half a view above and below (the observer's root margin). */
const NEAR_MARGIN = "50% 0px";
const NEAR_FRACTION = 0.5;

/** What the watch asks of the list that owns it. */
export interface NearViewOwner {
  /** The list and its deferred entries as last drawn. */
  drawn(): { messages: readonly DisplayMessage[]; deferred: ReadonlyMap<string, number> };
  /** These deferred entries have come near the view: show their plain text. */
  show(keys: readonly string[]): void;
  /** These entries stayed near the view while the list rested: draw them. */
  draw(keys: readonly string[]): void;
  /** A scroll to the bottom is under way: changes of height leave the scroll position alone. */
  scrolling(): boolean;
}

export interface NearViewWatch {
  /** Watches what is new among the list's children, and stops watching what
   * left or was drawn; called after each drawing. */
  sync(): void;
  /** Another list: what was near belongs to the one before. */
  forget(): void;
  /** Ends the watch. */
  stop(): void;
}

/**
 * One pair of observers for the life of the scrolling list `box`. Deferred
 * entries (children marked data-deferred-entry, keyed by data-key) show their
 * plain text as soon as they come within half a view of the visible part, and
 * are drawn as Markdown once the list has rested there for SETTLE_MS. A run
 * (a child with data-run-from / data-run-to) is watched as one block: when it
 * comes near, the entries of it that lie within that band get boxes of their
 * own (and are then watched one by one); while it stays near, each scroll
 * looks again. Needs an IntersectionObserver.
 */
export function watchNearView(box: HTMLElement, owner: NearViewOwner): NearViewWatch {
  const near = new Set<string>();
  const nearRuns = new Set<HTMLElement>();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  const draw = () => {
    timer = undefined;
    if (near.size === 0) return;
    const keys = [...near];
    near.clear();
    owner.draw(keys);
  };
  const restart = () => {
    clearTimeout(timer);
    timer = setTimeout(draw, SETTLE_MS);
  };
  // The entries of the runs near the view that lie within the band.
  const openRuns = () => {
    frame = undefined;
    if (nearRuns.size === 0) return;
    const { messages: list, deferred: d } = owner.drawn();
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
    owner.show(keys);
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
      owner.show(keys);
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
          if (shift !== 0 && !owner.scrolling()) box.scrollTop += shift;
        });
  const watched = new Set<HTMLElement>();
  const sync = () => {
    if (watched.size === 0 && owner.drawn().deferred.size === 0) return;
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
  const forget = () => {
    near.clear();
    nearRuns.clear();
    clearTimeout(timer);
    timer = undefined;
  };
  const onScroll = () => {
    if (timer !== undefined) restart();
    if (nearRuns.size > 0 && frame === undefined) frame = requestAnimationFrame(openRuns);
  };
  box.addEventListener("scroll", onScroll, { passive: true });
  const stop = () => {
    io.disconnect();
    ro?.disconnect();
    clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    box.removeEventListener("scroll", onScroll);
  };
  return { sync, forget, stop };
}
