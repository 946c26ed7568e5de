import { useLayoutEffect, useRef, type RefObject } from "react";

/** A ref holding `value` as last drawn, for callbacks that run later
 * (events, answers from the host) and must see the current one. */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
