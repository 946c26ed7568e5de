import { useCallback, useEffect, useRef, type RefObject } from "react";

/** A scroll to the bottom that ended short of it (entries changed height
 * while it ran) is made again once the list has been still this long, at
 * most BOTTOM_RETRIES times. */
const BOTTOM_RETRY_MS = 120;
const BOTTOM_RETRIES = 5;
/** Keys that scroll the page, and the list's events that start a scroll of the user's own. */
const SCROLL_KEYS = new Set(["PageUp", "PageDown", "Home", "End", "ArrowUp", "ArrowDown", " "]);
const USER_SCROLL_EVENTS = ["wheel", "touchstart", "mousedown"];

/** The list shows its last pixel. */
export function isAtBottom(box: HTMLElement): boolean {
  return box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
}

/** Scrolls the list smoothly to its current bottom. */
function smoothToBottom(box: HTMLElement): void {
  box.scrollTo({ top: box.scrollHeight, behavior: "smooth" });
}

export interface ScrollToBottom {
  /** Scrolls smoothly to the bottom (see useScrollToBottom). */
  scrollToBottom: () => void;
  /** Holds a value while such a scroll is under way. */
  heading: RefObject<unknown>;
  /** The bottom is asked for a list still to come (a session being opened):
   * `arrived` then tells whether it is still wanted once the scroll asked
   * for has run, i.e. the list came too late for it. */
  awaitList: () => { ran: () => void };
  /** A list came: true when the bottom is wanted for it (and consumed). */
  arrived: () => boolean;
  /** The bottom is no longer wanted for a list to come. */
  forgetList: () => void;
}

/** A smooth scroll of the list `boxRef` to its bottom, made again while the
 * list rests short of it, and given up when the user scrolls. */
export function useScrollToBottom(boxRef: RefObject<HTMLDivElement | null>): ScrollToBottom {
  // Set while a scroll to the bottom is under way (until the list rests at
  // its bottom or the user scrolls): heights that change meanwhile leave the
  // scroll position alone, since setting it would stop the smooth scroll.
  const headingRef = useRef<{ tries: number; timer?: ReturnType<typeof setTimeout> } | null>(null);
  // A session being opened: its scroll to the bottom is asked for before its
  // list has come, and when that scroll runs first, the list, once here, is
  // scrolled to its bottom then. Given up when the user scrolls.
  const awaitingRef = useRef<{ ran: boolean } | null>(null);

  // Waits for the list to rest, then checks that the scroll got to the bottom.
  const settleHeading = useCallback(
    function settle() {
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
        settle();
      }, BOTTOM_RETRY_MS);
    },
    [boxRef],
  );

  const scrollToBottom = useCallback(() => {
    const box = boxRef.current;
    if (!box) return;
    clearTimeout(headingRef.current?.timer);
    headingRef.current = { tries: 0 };
    smoothToBottom(box);
    settleHeading();
  }, [boxRef, settleHeading]);

  // A scroll to the bottom waits while the list moves, and gives way to the
  // user's own scrolling.
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const onScroll = () => settleHeading();
    const stop = () => {
      clearTimeout(headingRef.current?.timer);
      headingRef.current = null;
      awaitingRef.current = null;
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
  }, [boxRef, settleHeading]);

  const awaitList = useCallback(() => {
    const awaiting = { ran: false };
    awaitingRef.current = awaiting;
    return {
      ran: () => {
        awaiting.ran = true;
      },
    };
  }, []);
  const arrived = useCallback(() => {
    const awaiting = awaitingRef.current;
    awaitingRef.current = null;
    return awaiting !== null && awaiting.ran;
  }, []);
  const forgetList = useCallback(() => {
    awaitingRef.current = null;
  }, []);

  return { scrollToBottom, heading: headingRef, awaitList, arrived, forgetList };
}
