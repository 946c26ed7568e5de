import { describe, expect, it, vi } from "vitest";
import type { Session } from "@/bridge/types";
import { emitPageEvent, onPageEvent, type PageEventName } from "./pageEvents";

const session = { uuid: "s1", sessionName: "A" } as Session;

// Each event keeps the DOM target its listeners have always watched.
const cases: { name: PageEventName; target: () => EventTarget; detail: unknown }[] = [
  { name: "rename-session", target: () => document, detail: session },
  { name: "delete-session", target: () => document, detail: session },
  { name: "msgbox-scroll-to-bottom", target: () => window, detail: null },
  { name: "msgbox-reveal-message", target: () => window, detail: "m1" },
];

describe("page events", () => {
  it.each(cases)("$name goes through its DOM target with its detail, to listeners until they unsubscribe", ({ name, target, detail }) => {
    const raw = vi.fn((e: Event) => (e as CustomEvent).detail);
    target().addEventListener(name, raw);
    const handler = vi.fn();
    const off = onPageEvent(name, handler);
    const emit = emitPageEvent as (n: PageEventName, ...d: unknown[]) => void;
    if (detail === null) emit(name);
    else emit(name, detail);
    off();
    emit(name, detail);
    target().removeEventListener(name, raw);

    expect(raw).toHaveBeenCalledTimes(2);
    expect(raw.mock.results[0].value).toBe(detail);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith(detail);
  });
});
