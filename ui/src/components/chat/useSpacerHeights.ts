import { useCallback, useEffect, useLayoutEffect, useState, type RefObject } from "react";
import type { DisplayMessage } from "@/features/chat/messages";

export interface Heights {
  boxHeight: number;
  itemHeight: number;
  lastAssistantHeight: number;
}

/** The heights the scroll spacer is sized from: the list's view `boxRef`, and
 * its last entry (`lastRef`) by its role. */
export function useSpacerHeights(
  boxRef: RefObject<HTMLDivElement | null>,
  lastRef: RefObject<HTMLDivElement | null>,
  messages: DisplayMessage[],
): Heights {
  const [heights, setHeights] = useState<Heights>({ boxHeight: 0, itemHeight: 0, lastAssistantHeight: 0 });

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
  }, [boxRef, lastRef, lastRole]);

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
  }, [boxRef, lastRef, hasObserver, measure, lastKey, messages.length]);

  return heights;
}
