import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeAll, vi } from "vitest";
import { initI18n } from "@/i18n";
import i18n from "@/i18n";
import { setBridgeForTests } from "@/bridge/bridge";

beforeAll(async () => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  await initI18n();
  vi.mocked(console.log).mockRestore();
});

afterEach(async () => {
  cleanup();
  setBridgeForTests(null);
  if (i18n.language !== "zh_CN") await i18n.changeLanguage("zh_CN");
});

// jsdom lacks these; Radix and the scroll logic use them. (Tests of build
// code run without a document.)
const hasDom = typeof window !== "undefined";
if (!("ResizeObserver" in globalThis)) {
  class RO {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  (globalThis as unknown as { ResizeObserver: unknown }).ResizeObserver = RO;
}
if (hasDom && !Element.prototype.scrollTo) {
  Element.prototype.scrollTo = function scrollTo(this: Element, arg?: ScrollToOptions | number) {
    if (typeof arg === "object" && arg && typeof arg.top === "number") this.scrollTop = arg.top;
  } as Element["scrollTo"];
}
if (hasDom && !Element.prototype.hasPointerCapture) {
  Element.prototype.hasPointerCapture = () => false;
  Element.prototype.releasePointerCapture = () => {};
  Element.prototype.setPointerCapture = () => {};
}
if (hasDom && !Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};
if (hasDom && !window.matchMedia) {
  window.matchMedia = ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener: () => {},
    removeListener: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}
