import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import { THEME_KEY } from "./preferences";
import { chooseTheme, currentThemeChoice, initTheme, resolveTheme, startTheme, type ThemeChoice } from "./theme";

/** A desktop preference the test can change, as the settings portal would. */
class DesktopPreference {
  matches = false;
  private listeners = new Set<() => void>();
  readonly list = {
    get matches() {
      return desktop.matches;
    },
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, l: () => void) => this.listeners.add(l),
    removeEventListener: (_: string, l: () => void) => this.listeners.delete(l),
  };
  set(dark: boolean) {
    this.matches = dark;
    this.listeners.forEach((l) => l());
  }
}

let desktop: DesktopPreference;
let fake: FakeBridge;
const realMatchMedia = window.matchMedia;
const root = () => document.documentElement;

beforeEach(() => {
  desktop = new DesktopPreference();
  window.matchMedia = ((query: string) => {
    expect(query).toBe("(prefers-color-scheme: dark)");
    return desktop.list;
  }) as unknown as typeof window.matchMedia;
  fake = installFakeBridge();
});

afterEach(() => {
  window.matchMedia = realMatchMedia;
  localStorage.clear();
  root().classList.remove("dark");
  vi.restoreAllMocks();
});

describe("theme resolution", () => {
  it.each<[ThemeChoice, boolean, "light" | "dark"]>([
    ["system", false, "light"],
    ["system", true, "dark"],
    ["light", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["dark", true, "dark"],
  ])("%s with the desktop dark=%s is %s", (choice, systemDark, theme) => {
    expect(resolveTheme(choice, systemDark)).toBe(theme);
  });
});

describe("remembered theme", () => {
  it.each([
    ["nothing stored", null, "system"],
    ["dark", "dark", "dark"],
    ["light", "light", "light"],
    ["system", "system", "system"],
    ["a value of another kind", "sepia", "system"],
    ["a differently written value", "Dark", "system"],
  ])("starts from %s", (_, stored, start) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    expect(startTheme()).toBe(start);
  });

  it("keeps a chosen theme for the next start and tells the host", () => {
    initTheme();
    chooseTheme("dark");
    expect(localStorage.getItem(THEME_KEY)).toBe("dark");
    expect(startTheme()).toBe("dark");
    expect(root()).toHaveClass("dark");
    chooseTheme("light");
    expect(root()).not.toHaveClass("dark");
    expect(root().style.colorScheme).toBe("light");
    expect(fake.callsOf("SetColorScheme")).toEqual([["dark"], ["light"]]);
  });

  it("switches even when the storage refuses to keep it", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    initTheme();
    chooseTheme("dark");
    expect(root()).toHaveClass("dark");
    expect(currentThemeChoice()).toBe("dark");
    expect(startTheme()).toBe("system");
  });
});

describe("start-up", () => {
  it.each<[string | null, boolean, boolean, string[][]]>([
    // stored choice, desktop dark, page dark, what the host hears
    [null, false, false, []],
    [null, true, true, []],
    ["light", true, false, [["light"]]],
    ["dark", false, true, [["dark"]]],
    ["system", true, true, []],
  ])("with %s kept and the desktop dark=%s the page is dark=%s", (stored, systemDark, dark, told) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    desktop.matches = systemDark;
    initTheme();
    expect(root().classList.contains("dark")).toBe(dark);
    expect(root().dataset.theme).toBe(dark ? "dark" : "light");
    expect(fake.callsOf("SetColorScheme")).toEqual(told);
  });

  it("follows the desktop's changes only while the choice is system", () => {
    initTheme();
    expect(root()).not.toHaveClass("dark");
    desktop.set(true);
    expect(root()).toHaveClass("dark");
    chooseTheme("light");
    desktop.set(false);
    desktop.set(true);
    expect(root()).not.toHaveClass("dark");
    chooseTheme("system");
    expect(root()).toHaveClass("dark");
    desktop.set(false);
    expect(root()).not.toHaveClass("dark");
  });

  it("draws the page even when the host has no SetColorScheme", () => {
    localStorage.setItem(THEME_KEY, "dark");
    fake.app.SetColorScheme = () => Promise.reject(new Error("unknown method: main.SetColorScheme"));
    expect(initTheme()).toBe("dark");
    expect(root()).toHaveClass("dark");
  });
});
