import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import { LANGUAGE_KEY, THEME_KEY } from "@/lib/preferences";
import { storedConfig } from "@/test/storedConfig";
import { packViews, viewKey } from "./firstViews";
import { takeHandoff } from "./handoff";
import { bootPage } from "./start";

// The start-up script against the host's stand-in: what it draws, when it
// shows the window and when it lets the page's script run.

const view = (words: string) => `<main>${words}<textarea data-testid="composer-input"></textarea></main>`;
const views = packViews(
  new Map([
    [viewKey("zh_CN", "system"), view("你好")],
    [viewKey("en", "dark"), view("hello")],
  ]),
  viewKey("zh_CN", "system"),
);

const goodEdits = views.edits[viewKey("en", "dark")];

let fake: FakeBridge;
let root: HTMLElement;

const pageScripts = () => [...document.head.querySelectorAll<HTMLScriptElement>('script[type="module"]')].map((s) => s.getAttribute("src"));
const settle = () => new Promise((r) => setTimeout(r, 0));
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

beforeEach(() => {
  fake = installFakeBridge();
  root = document.createElement("div");
  root.id = "root";
  document.body.append(root);
});
afterEach(async () => {
  vi.restoreAllMocks();
  views.edits[viewKey("en", "dark")] = goodEdits;
  await takeHandoff()?.takeOver(root);
  document.head.querySelectorAll("script").forEach((s) => s.remove());
  document.body.innerHTML = "";
  document.documentElement.classList.remove("dark");
  localStorage.clear();
});

describe("the start-up script", () => {
  it("with stored settings: draws the kept language and theme, shows the window, then lets the page's script run", async () => {
    localStorage.setItem(LANGUAGE_KEY, "en");
    localStorage.setItem(THEME_KEY, "dark");
    let drawnAtInit: string | null = null;
    fake
      .respond("HasSavedConfig", () => true)
      .respond("GetSavedConfig", () => storedConfig())
      .respond("Init", () => {
        drawnAtInit = root.innerHTML;
      });
    bootPage(views, "./assets/index.js");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    await settle();
    // Drawn while Init was on its way, not before it was asked.
    expect(drawnAtInit).toBe("");
    expect(root.innerHTML).toBe(view("hello"));
    expect(fake.callsOf("WindowShow")).toHaveLength(1);
    expect(pageScripts()).toEqual([]);
    await nextFrame();
    await nextFrame();
    expect(pageScripts()).toEqual(["./assets/index.js"]);
    const handoff = takeHandoff();
    expect(handoff).toMatchObject({ drawn: { language: "en", theme: "dark" }, windowShown: true });
    await expect(handoff!.engineStart).resolves.toMatchObject({ kind: "read", ready: true });
    await handoff!.takeOver(root);
  });

  it.each<[string, (f: FakeBridge) => void, string]>([
    ["no settings stored", (f) => f.respond("HasSavedConfig", () => false), "none"],
    ["reading them fails", (f) => f.respond("HasSavedConfig", () => true).reject("GetSavedConfig", "record not found"), "unreadable"],
    [
      "Init fails",
      (f) =>
        f
          .respond("HasSavedConfig", () => true)
          .respond("GetSavedConfig", () => storedConfig())
          .reject("Init", "api key is empty"),
      "read",
    ],
  ])("%s: draws the view but leaves the window to the page, whose script runs at once", async (_, script, kind) => {
    script(fake);
    bootPage(views, "./assets/index.js");
    await settle();
    expect(root.innerHTML).toBe(view("你好"));
    expect(pageScripts()).toEqual(["./assets/index.js"]);
    expect(fake.callsOf("WindowShow")).toHaveLength(0);
    const handoff = takeHandoff();
    expect(handoff).toMatchObject({ drawn: { language: "zh_CN", theme: "system" }, windowShown: false });
    await expect(handoff!.engineStart).resolves.toMatchObject({ kind });
  });

  it("without a view for the kept choices it draws nothing and leaves showing the window to the page", async () => {
    localStorage.setItem(LANGUAGE_KEY, "kr");
    fake.respond("HasSavedConfig", () => true).respond("GetSavedConfig", () => storedConfig());
    bootPage(views, "./assets/index.js");
    await settle();
    expect(root.innerHTML).toBe("");
    expect(fake.callsOf("WindowShow")).toHaveLength(0);
    expect(pageScripts()).toEqual(["./assets/index.js"]);
    expect(takeHandoff()).toMatchObject({ drawn: null, windowShown: false });
  });
  // A fault in the start-up script's drawing must not keep the page from
  // starting: the page's script still runs (once) and shows the window itself.
  it.each<[string, () => void]>([
    [
      "the kept view's markup cannot be made",
      () => {
        localStorage.setItem(LANGUAGE_KEY, "en");
        localStorage.setItem(THEME_KEY, "dark");
        // Edits that are not a list: unpacking them throws.
        views.edits[viewKey("en", "dark")] = 5 as unknown as (typeof views.edits)[string];
      },
    ],
    [
      "putting the markup in place fails",
      () =>
        vi.spyOn(root, "replaceChildren").mockImplementation(() => {
          throw new Error("no room");
        }),
    ],
  ])("when %s, the page's script runs and nothing is shown early", async (_, fault) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fault();
    fake
      .respond("HasSavedConfig", () => true)
      .respond("GetSavedConfig", () => storedConfig())
      .respond("Init", () => {});
    bootPage(views, "./assets/index.js");
    await settle();
    await nextFrame();
    expect(pageScripts()).toEqual(["./assets/index.js"]);
    expect(fake.callsOf("WindowShow")).toHaveLength(0);
    const handoff = takeHandoff();
    expect(handoff).toMatchObject({ drawn: null, windowShown: false });
    await expect(handoff!.engineStart).resolves.toMatchObject({ kind: "read", ready: true });
    // The engine's start-up was asked once, and is handed over rather than asked again.
    expect(fake.callsOf("Init")).toHaveLength(1);
  });
});
