import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18n from "@/i18n";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import { THEME_KEY } from "@/lib/preferences";
import { initTheme } from "@/lib/theme";
import { ThemeMenu } from "./ThemeMenu";

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge();
});

afterEach(() => {
  localStorage.clear();
  document.documentElement.classList.remove("dark");
});

describe("ThemeMenu", () => {
  it("offers system, light and dark with the current one checked, and switches on a pick", async () => {
    await act(() => i18n.changeLanguage("en"));
    initTheme();
    const user = userEvent.setup();
    render(<ThemeMenu />);
    const button = screen.getByRole("button", { name: "Theme" });
    expect(button).toHaveAttribute("data-theme-choice", "system");

    await user.click(button);
    const items = screen.getAllByRole("menuitemradio");
    expect(items.map((i) => i.textContent)).toEqual(["Follow system", "Light", "Dark"]);
    expect(screen.getByRole("menuitemradio", { name: "Follow system" })).toHaveAttribute("aria-checked", "true");

    await user.click(screen.getByRole("menuitemradio", { name: "Dark" }));
    expect(document.documentElement).toHaveClass("dark");
    expect(localStorage.getItem(THEME_KEY)).toBe("dark");
    expect(fake.callsOf("SetColorScheme")).toEqual([["dark"]]);
    expect(screen.getByRole("button", { name: "Theme" })).toHaveAttribute("data-theme-choice", "dark");

    await user.click(screen.getByRole("button", { name: "Theme" }));
    expect(screen.getByRole("menuitemradio", { name: "Dark" })).toHaveAttribute("aria-checked", "true");
    await user.click(screen.getByRole("menuitemradio", { name: "Follow system" }));
    expect(document.documentElement).not.toHaveClass("dark");
    expect(fake.callsOf("SetColorScheme")).toEqual([["dark"], ["system"]]);
  });

  it("names its choices in the page's language", async () => {
    await act(() => i18n.changeLanguage("jp"));
    initTheme();
    const user = userEvent.setup();
    render(<ThemeMenu />);
    await user.click(screen.getByRole("button", { name: "テーマ" }));
    expect(screen.getAllByRole("menuitemradio").map((i) => i.textContent)).toEqual(["システムに合わせる", "ライト", "ダーク"]);
  });
});
