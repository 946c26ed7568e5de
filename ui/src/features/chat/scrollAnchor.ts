import { isAtBottom } from "@/components/chat/useScrollToBottom";

/** Where a scrolling list stood before some of its entries changed height. */
export interface ScrollAnchor {
  /** The list was scrolled to its bottom. */
  atBottom: boolean;
  /** The first entry that shows in the view, and where it was. */
  el: Element | null;
  top: number;
}

/** The anchor of `box` as it is now: the first of its children that shows. */
export function firstVisible(box: HTMLElement): ScrollAnchor {
  const atBottom = box.scrollTop > 0 && isAtBottom(box);
  const top = box.getBoundingClientRect().top;
  for (const el of Array.from(box.children)) {
    const r = el.getBoundingClientRect();
    if (r.bottom > top) return { atBottom, el, top: r.top };
  }
  return { atBottom, el: null, top: 0 };
}

/** Scrolls `box` back to its anchor: a list that was at its bottom goes to
 * its bottom again; otherwise the anchored entry returns to where it was. */
export function restoreAnchor(box: HTMLElement, anchor: ScrollAnchor): void {
  if (anchor.atBottom) {
    box.scrollTop = box.scrollHeight;
    return;
  }
  if (!anchor.el || !anchor.el.isConnected) return;
  const moved = anchor.el.getBoundingClientRect().top - anchor.top;
  if (moved !== 0) box.scrollTop += moved;
}
