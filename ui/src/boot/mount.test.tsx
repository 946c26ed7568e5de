import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import type { EngineStart } from "@/features/page/flows";
import i18n, { TABLES } from "@/i18n";
import { initTheme } from "@/lib/theme";
import { storedConfig } from "@/test/storedConfig";
import type { BootHandoff } from "./handoff";
import { holdInput } from "./inputHold";
import { mountPage, PAGE_RUNNING_MARK } from "./mount";
import { renderFirstView } from "./prerender";

// The page's script meets the start-up script's markup: it takes it over
// when it is its own first view, else draws anew in its place; either way
// what was typed into the markup stays and the window is not shown twice.

vi.setConfig({ testTimeout: 60_000 });

let fake: FakeBridge;
let container: HTMLElement;

const running = () => performance.getEntriesByName(PAGE_RUNNING_MARK).length > 0;

beforeEach(() => {
  performance.clearMarks();
  fake = installFakeBridge();
  container = document.createElement("div");
  document.body.append(container);
});
afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

const ready: Promise<EngineStart> = Promise.resolve({ kind: "read", conf: storedConfig(), ready: true });

/** The start-up script's part: the markup for `drawnIn` in the container,
 * input on it held, the window shown. */
async function drawnBoot(drawnIn: "zh_CN" | "en"): Promise<BootHandoff> {
  container.innerHTML = await renderFirstView(drawnIn, "system");
  const hold = holdInput(container, () => container.querySelector("textarea"));
  return { drawn: { language: drawnIn, theme: "system" }, engineStart: ready, windowShown: true, takeOver: (r) => hold.release(r) };
}

function typeInto(el: HTMLTextAreaElement, text: string) {
  el.focus();
  el.value = text;
  fireEvent.input(el);
}

async function startIn(language: "zh_CN" | "en") {
  localStorage.setItem("kestrel.language", language);
  initTheme();
  await act(() => i18n.changeLanguage(language));
}

describe("the page's script and the start-up script's markup", () => {
  it.each<["zh_CN" | "en", boolean]>([
    ["zh_CN", true],
    ["en", false],
  ])("markup drawn in %s, page starting in zh_CN: taken over %s; the typed text stays", async (drawnIn, takenOver) => {
    const boot = await drawnBoot(drawnIn);
    const typedInto = container.querySelector("textarea")!;
    typeInto(typedInto, "draft before the page ran");
    await startIn("zh_CN");
    let mounted = false;
    await act(async () => {
      mounted = mountPage(container, boot, ready, { language: "zh_CN", theme: "system" });
    });
    expect(mounted).toBe(takenOver);
    const area = await screen.findByTestId("composer-input");
    expect(area === typedInto).toBe(takenOver);
    expect(container.querySelectorAll('[data-testid="composer-input"]')).toHaveLength(1);
    expect(area).toHaveAttribute("placeholder", TABLES.zh_CN.askGeminiAnyThing);
    await waitFor(() => expect(screen.getByRole("button", { name: TABLES.zh_CN.send })).toBeEnabled());
    expect((area as HTMLTextAreaElement).value).toBe("draft before the page ran");
    expect(document.activeElement).toBe(area);
    // Shown once, by the start-up script; the chat is set up all the same.
    await waitFor(() => expect(fake.callsOf("ListModels")).toHaveLength(1));
    expect(fake.callsOf("WindowShow")).toHaveLength(0);
  });

  it("without the start-up script the page draws itself and shows the window", async () => {
    await startIn("en");
    await act(async () => {
      mountPage(container, null, ready, { language: "en", theme: "system" });
    });
    expect(await screen.findByTestId("composer-input")).toHaveAttribute("placeholder", TABLES.en.askGeminiAnyThing);
    await waitFor(() => expect(fake.callsOf("WindowShow")).toHaveLength(1));
    expect(running()).toBe(true);
  });

  it("marks the page running only once the input held meanwhile was played to it", async () => {
    const boot = await drawnBoot("zh_CN");
    let released = () => {};
    const played = new Promise<void>((resolve) => (released = resolve));
    const held: BootHandoff = { ...boot, takeOver: (r) => boot.takeOver(r).then(() => played) };
    fireEvent.click(container.querySelector('button[aria-label="Google Search"]')!);
    await startIn("zh_CN");
    await act(async () => {
      mountPage(container, held, ready, { language: "zh_CN", theme: "system" });
    });
    const search = await screen.findByRole("button", { name: "Google Search" });
    await waitFor(() => expect(search).toHaveAttribute("aria-pressed", "true"));
    expect(running()).toBe(false);
    await act(async () => released());
    await waitFor(() => expect(running()).toBe(true));
  });
});
