import { useLayoutEffect, useState, type RefObject } from "react";
import { OVERSCAN_PX } from "./rowWindow";

/** Steps in which the list's scroll position is followed: the rows drawn
 * change only when the view has moved this far, well inside the margin of
 * rows drawn beyond the view. */
export const SCROLL_STEP_PX = OVERSCAN_PX / 2;

/** The scroll position (in steps) and height of a scrolling element, kept
 * up to date; 0 height until it is laid out. */
export function useScrollView(ref: RefObject<HTMLDivElement | null>): { top: number; height: number } {
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => {
      const top = Math.floor(el.scrollTop / SCROLL_STEP_PX) * SCROLL_STEP_PX;
      const height = el.clientHeight;
      setView((v) => (v.top === top && v.height === height ? v : { top, height }));
    };
    read();
    el.addEventListener("scroll", read, { passive: true });
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(read) : null;
    resize?.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      resize?.disconnect();
    };
  }, [ref]);
  return view;
}
