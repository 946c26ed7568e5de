import { afterEach, describe, expect, it, vi } from "vitest";
import i18n, { chooseLanguage, startLanguage } from "@/i18n";
import { LANGUAGE_KEY, readChoice, rememberChoice } from "./preferences";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("remembered language", () => {
  it.each([
    ["nothing stored", null, "zh_CN"],
    ["a stored language", "en", "en"],
    ["another stored language", "zh_HANT", "zh_HANT"],
    ["a code no menu lists", "fr", "zh_CN"],
    ["a name instead of a code", "English", "zh_CN"],
    ["an empty value", "", "zh_CN"],
  ])("starts from %s", (_, stored, start) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_KEY, stored);
    expect(startLanguage()).toBe(start);
  });

  it("keeps a chosen language for the next start", async () => {
    await chooseLanguage("kr");
    expect(i18n.language).toBe("kr");
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("kr");
    expect(startLanguage()).toBe("kr");
  });

  it("switches even when the storage refuses to keep it", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await chooseLanguage("jp");
    expect(i18n.language).toBe("jp");
    expect(startLanguage()).toBe("zh_CN");
  });

  it("starts in Simplified Chinese when the storage cannot be read", () => {
    localStorage.setItem(LANGUAGE_KEY, "en");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(startLanguage()).toBe("zh_CN");
  });
});

describe("stored choices", () => {
  it("reads back only allowed values under their own key", () => {
    rememberChoice("a", "x");
    rememberChoice("b", "y");
    expect(readChoice("a", ["x", "y"])).toBe("x");
    expect(readChoice("b", ["x"])).toBeNull();
    expect(readChoice("c", ["x"])).toBeNull();
  });
});
