import { act } from "@testing-library/react";
import { hydrateRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/bridge/fake";
import i18n, { LANGUAGES, startLanguage, TABLES, type LanguageCode } from "@/i18n";
import { initTheme, THEME_CHOICES } from "@/lib/theme";
import { viewFor, viewKey } from "./firstViews";
import { Page } from "./Page";
import { renderFirstView, renderFirstViews } from "./prerender";

// The markup the build puts into the start-up script must be exactly the
// page's own first drawing in every language and theme choice, or the page
// could not take it over: React hydrates it here and must find nothing to
// mend (no recoverable error, no mismatch warning).

vi.setConfig({ testTimeout: 60_000 });

const variants = LANGUAGES.flatMap(({ code }) => THEME_CHOICES.map((theme) => [code, theme] as const));

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  localStorage.clear();
});

describe("the first view drawn at build time", () => {
  it.each(variants)("%s, theme %s: the page takes it over as its own first drawing", async (language, theme) => {
    installFakeBridge();
    const markup = await renderFirstView(language, theme);
    // The page starts as it does in the window: its own start-up reads the
    // kept choices.
    initTheme();
    await act(() => i18n.changeLanguage(startLanguage()));
    const container = document.createElement("div");
    container.innerHTML = markup;
    document.body.append(container);
    const recoverable: unknown[] = [];
    const errors = vi.spyOn(console, "error");
    await act(async () => {
      root = hydrateRoot(container, <Page />, { onRecoverableError: (e) => recoverable.push(e) });
    });
    const mismatches = errors.mock.calls.map((c) => String(c[0])).filter((text) => /hydrat|did not match|didn't match/i.test(text));
    errors.mockRestore();
    expect(recoverable).toEqual([]);
    expect(mismatches).toEqual([]);
    // Drawn in its language and with its theme button.
    expect(container.querySelector('[data-testid="composer-input"]')).toHaveAttribute(
      "placeholder",
      TABLES[language as LanguageCode].askGeminiAnyThing,
    );
    expect(container.querySelector('[data-testid="theme-button"]')).toHaveAttribute("data-theme-choice", theme);
  });

  it("the start-up script's table gives back every view", async () => {
    const views = await renderFirstViews();
    expect(Object.keys(views.edits)).toHaveLength(variants.length - 1);
    for (const [language, theme] of variants) expect(viewFor(views, viewKey(language, theme))).toBe(await renderFirstView(language, theme));
  });
});
