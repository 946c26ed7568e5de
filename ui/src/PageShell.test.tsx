import { forwardRef, useImperativeHandle } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "@/i18n";
import { app, client } from "@/bridge/bridge";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import { startEngine } from "@/features/page/flows";
import type { Session } from "@/bridge/types";

// The chat panel is exercised by its own tests; here a stand-in records what
// `PageShell` asks of it.
const chat = vi.hoisted(() => ({
  setModel: vi.fn(),
  setModels: vi.fn(),
  setModelIfNotModelSelected: vi.fn(),
  setSessionPrompt: vi.fn(),
  createNewSession: vi.fn(),
  loadHistorySession: vi.fn(),
  setSessionID: vi.fn(),
  props: {} as { updateSessionPrompt?: (text: string) => void },
}));
vi.mock("@/components/chat/ChatPanel", () => ({
  ChatPanel: forwardRef(function ChatPanelStub(props: { updateSessionPrompt?: (text: string) => void }, ref) {
    chat.props = props;
    useImperativeHandle(ref, () => chat);
    return <div data-testid="chat-panel" />;
  }),
}));

import { PageShell } from "./PageShell";
import { storedConfig } from "@/test/storedConfig";

const stored = storedConfig({ provider: "acme", uuid: "11111111-2222-4333-8444-555555555555", defaultModel: "gemini-2.5-pro" });

const now = Math.floor(Date.now() / 1000);
const session = (uuid: string, sessionName: string, instruction = ""): Session => ({
  id: 0,
  model: "m",
  apikey: "",
  createTime: now - 60,
  updateTime: now - 60,
  sessionName,
  uuid,
  instruction,
});

// Rendering the sheets and dialogs is slow on a loaded machine; these tests
// assert behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

let fake: FakeBridge;

beforeEach(async () => {
  for (const fn of Object.values(chat)) if (typeof fn === "function") fn.mockClear();
  fake = installFakeBridge();
  await act(() => i18n.changeLanguage("en"));
});
afterEach(() => vi.useRealTimers());

const flush = () => act(async () => {});

describe("start-up", () => {
  beforeEach(() => vi.useFakeTimers());

  it("with stored settings: Init, chat set up, window shown at once", async () => {
    fake
      .respond("HasSavedConfig", () => true)
      .respond("GetSavedConfig", () => stored)
      .respond("ListModels", () => ["m1", "m2"]);
    render(<PageShell />);
    await flush();
    const order = fake.calls.filter((c) => c.target === "client" && c.method !== "ListAllSessions").map((c) => c.method);
    expect(order.slice(0, 4)).toEqual(["HasSavedConfig", "GetSavedConfig", "Init", "ListModels"]);
    expect(fake.callsOf("ListModels")[0]).toEqual(["stored-key"]);
    expect(fake.callsOf("WindowShow")).toHaveLength(1);
    expect(chat.setModel).toHaveBeenCalledWith("gemini-2.5-pro");
    expect(chat.setSessionPrompt).toHaveBeenCalledWith("stored instruction");
    expect(chat.setModels).toHaveBeenCalledWith(["m1", "m2"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("an engine start begun before the page was drawn is taken over, not asked again", async () => {
    fake
      .respond("HasSavedConfig", () => true)
      .respond("GetSavedConfig", () => stored)
      .respond("ListModels", () => ["m1"]);
    const engineStart = startEngine(client, app);
    await flush();
    expect(fake.callsOf("Init")).toHaveLength(1);
    render(<PageShell engineStart={engineStart} />);
    await flush();
    for (const method of ["HasSavedConfig", "GetSavedConfig", "Init"]) expect(fake.callsOf(method)).toHaveLength(1);
    expect(fake.callsOf("WindowShow")).toHaveLength(1);
    expect(chat.setModel).toHaveBeenCalledWith("gemini-2.5-pro");
  });

  it.each([
    // name, scripted engine, delay, first-start mode (no cancel button)
    ["no settings stored", (f: FakeBridge) => f.respond("HasSavedConfig", () => false), 300, true],
    ["HasSavedConfig fails", (f: FakeBridge) => f.reject("HasSavedConfig", "boom"), 300, false],
    ["GetSavedConfig fails", (f: FakeBridge) => f.respond("HasSavedConfig", () => true).reject("GetSavedConfig", "record not found"), 3300, false],
    [
      "Init fails",
      (f: FakeBridge) =>
        f
          .respond("HasSavedConfig", () => true)
          .respond("GetSavedConfig", () => stored)
          .reject("Init", "api key is empty"),
      3300,
      false,
    ],
  ])("%s: settings sheet opens, window shown after the delay", async (_n, script, delay, firstStart) => {
    script(fake);
    render(<PageShell />);
    await flush();
    const sheet = screen.getByRole("dialog");
    expect(within(sheet).queryByRole("button", { name: "Cancel" }) === null).toBe(firstStart);
    await act(() => vi.advanceTimersByTimeAsync(delay - 1));
    expect(fake.callsOf("WindowShow")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf("WindowShow")).toHaveLength(1);
    expect(chat.setModels).not.toHaveBeenCalled();
  });

  it("a show delay that comes due after the page was taken down does nothing", async () => {
    fake.respond("HasSavedConfig", () => false);
    const { unmount } = render(<PageShell />);
    await flush();
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(fake.callsOf("WindowShow")).toHaveLength(0);
  });

  it("Init failing opens the sheet on the stored settings", async () => {
    fake
      .respond("HasSavedConfig", () => true)
      .respond("GetSavedConfig", () => stored)
      .reject("Init", "api key is empty");
    render(<PageShell />);
    await flush();
    expect(within(screen.getByRole("dialog")).getByLabelText("Provider")).toHaveValue("acme");
  });
});

describe("settings saved from a first start", () => {
  it("stores, re-initialises, refreshes models, then leaves first-start mode", async () => {
    fake.respond("HasSavedConfig", () => false).respond("ListModels", () => ["gemini-flash-latest"]);
    render(<PageShell />);
    await flush();
    const sheet = screen.getByRole("dialog");
    fireEvent.change(within(sheet).getByLabelText("Api key"), { target: { value: "typed-key" } });
    fireEvent.click(within(sheet).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(chat.setModelIfNotModelSelected).toHaveBeenCalledWith("gemini-flash-latest"));
    const saved = fake.callsOf("SaveOrUpdateConfig")[0]![0] as Record<string, unknown>;
    expect(saved).toMatchObject({ apikey: "typed-key", defaultModel: "gemini-flash-latest" });
    expect(fake.callsOf("ReInit")).toHaveLength(1);
    expect(fake.callsOf("ListModels").at(-1)).toEqual(["typed-key"]);
    expect(chat.setModels).toHaveBeenCalledWith(["gemini-flash-latest"]);
    // Reopening now shows the saved object and a cancel button.
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    const again = await screen.findByRole("dialog");
    expect(within(again).getByLabelText("Api key")).toHaveValue("typed-key");
    expect(within(again).getByRole("button", { name: "Cancel" })).toBeInTheDocument();
  });

  it("a failed save keeps the sheet open with the edits and the error, stays in first-start mode and does not re-initialise", async () => {
    fake.respond("HasSavedConfig", () => false).reject("SaveOrUpdateConfig", "disk full");
    render(<PageShell />);
    await flush();
    const sheet = screen.getByRole("dialog");
    fireEvent.change(within(sheet).getByLabelText("Api key"), { target: { value: "k" } });
    fireEvent.click(within(sheet).getByRole("button", { name: "Save" }));
    expect(await within(sheet).findByRole("alert")).toHaveTextContent("Not saved: disk full");
    await flush();
    expect(screen.getByRole("dialog")).toBe(sheet);
    expect(within(sheet).getByLabelText("Api key")).toHaveValue("k");
    expect(within(sheet).queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(fake.callsOf("ReInit")).toHaveLength(0);

    // Saving again once the store works closes the sheet.
    fake.respond("SaveOrUpdateConfig", () => undefined);
    fireEvent.click(within(sheet).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.callsOf("SaveOrUpdateConfig")).toHaveLength(2);
    await waitFor(() => expect(fake.callsOf("ReInit")).toHaveLength(1));
  });

  const NO_KEYRING = "the Secret Service is not reachable: The name org.freedesktop.secrets was not provided by any .service files";

  it("with no keyring, the sheet says so before anything is typed, and again on save", async () => {
    fake
      .respond("HasSavedConfig", () => false)
      .reject("ProbeKeyring", NO_KEYRING)
      .reject("SaveOrUpdateConfig", NO_KEYRING);
    render(<PageShell />);
    await flush();
    const sheet = screen.getByRole("dialog");
    expect(fake.callsOf("ProbeKeyring")).toHaveLength(1);
    expect(within(sheet).getByRole("alert").textContent).toMatch(/^No keyring service was found.*GNOME Keyring, KWallet/);
    expect(within(sheet).queryByRole("button", { name: "Cancel" })).toBeNull();
    fireEvent.change(within(sheet).getByLabelText("Api key"), { target: { value: "typed-key" } });
    fireEvent.click(within(sheet).getByRole("button", { name: "Save" }));
    expect(await within(sheet).findByTestId("save-error", {}, { timeout: 5000 })).toHaveTextContent(/^Not saved: No keyring service was found/);
    expect(within(sheet).getByLabelText("Api key")).toHaveValue("typed-key");
  });

  it("with a keyring there, a first start shows no keyring message", async () => {
    fake.respond("HasSavedConfig", () => false);
    render(<PageShell />);
    await flush();
    expect(fake.callsOf("ProbeKeyring")).toHaveLength(1);
    expect(within(screen.getByRole("dialog")).queryByRole("alert")).toBeNull();
  });
});

describe("backend events", () => {
  it("drops every handler before subscribing, so each name has exactly one", async () => {
    // A stray handler registered before the page mounts; a late call left over
    // from an earlier test may already sit in the log, so count from here.
    fake.runtime.EventsOnMultiple("update-session-list", () => {}, -1);
    const mountedAt = fake.calls.length;
    const { unmount } = render(<PageShell />);
    await flush();
    for (const name of ["update-session-list", "set-session-id"]) {
      const offAt = fake.calls.findIndex((c, i) => i >= mountedAt && c.method === "EventsOff" && c.args[0] === name);
      const onAt = fake.calls.findIndex((c, i) => i >= mountedAt && c.method === "EventsOnMultiple" && c.args[0] === name && c.args[2] === -1);
      expect(offAt).toBeGreaterThanOrEqual(0);
      expect(onAt).toBeGreaterThan(offAt);
      expect(fake.handlerCount(name)).toBe(1);
    }
    unmount();
    expect(fake.handlerCount("update-session-list")).toBe(0);
  });

  it('"update-session-list" reloads the sidebar and "set-session-id" highlights a row', async () => {
    render(<PageShell />);
    await flush();
    fake.respond("ListAllSessions", () => [session("s1", "first")]);
    await act(async () => fake.emit("update-session-list"));
    expect(await screen.findByText("first")).toBeInTheDocument();
    act(() => fake.emit("set-session-id", "s1"));
    expect(screen.getByText("first").closest("li")).toHaveAttribute("aria-current", "true");
    expect(chat.setSessionID).toHaveBeenLastCalledWith("s1");
  });
});

describe("sessions", () => {
  async function withSessions(list: Session[], shown?: string) {
    fake.respond("HasSavedConfig", () => true).respond("GetSavedConfig", () => stored);
    fake.respond("ListAllSessions", () => list);
    render(<PageShell />);
    await flush();
    if (shown) act(() => fake.emit("set-session-id", shown));
  }

  it("selecting a row loads it, shows its instruction and asks the list to scroll", async () => {
    await withSessions([session("s1", "first", "its own")]);
    const scrolled = vi.fn();
    window.addEventListener("msgbox-scroll-to-bottom", scrolled);
    fireEvent.click(await screen.findByText("first"));
    window.removeEventListener("msgbox-scroll-to-bottom", scrolled);
    expect(chat.loadHistorySession).toHaveBeenCalledWith("s1");
    expect(chat.setSessionPrompt).toHaveBeenLastCalledWith("its own");
    expect(scrolled).toHaveBeenCalledTimes(1);
  });

  it("new session with settings: their instruction in the panel and the engine", async () => {
    await withSessions([session("s1", "first")], "s1");
    fireEvent.click(screen.getByRole("button", { name: "New session" }));
    await flush();
    expect(chat.setSessionPrompt).toHaveBeenLastCalledWith("stored instruction");
    expect(fake.callsOf("SetSessionInstruction")).toEqual([["stored instruction", false]]);
  });

  it("new session after the first-start sheet was dismissed: empty prompt, fallback instruction", async () => {
    fake.respond("ListAllSessions", () => [session("s1", "first")]);
    render(<PageShell />);
    await flush();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    act(() => fake.emit("set-session-id", "s1"));
    fireEvent.click(screen.getByRole("button", { name: "New session" }));
    await flush();
    expect(fake.callsOf("CreateNewSession")).toHaveLength(1);
    expect(chat.createNewSession).toHaveBeenCalledTimes(1);
    expect(chat.setSessionPrompt).toHaveBeenLastCalledWith("");
    expect(fake.callsOf("SetSessionInstruction")).toEqual([["you are a helpful assistant", false]]);
    expect(screen.getByText("first").closest("li")).not.toHaveAttribute("aria-current");
  });

  it("the chat panel confirming an instruction stores it with the session", async () => {
    await withSessions([]);
    chat.props.updateSessionPrompt?.("new rules");
    expect(fake.callsOf("SetSessionInstruction")).toEqual([["new rules", true]]);
  });

  async function deleteVia(name: string) {
    fireEvent.contextMenu(await screen.findByText(name));
    fireEvent.click(within(screen.getByTestId("session-menu")).getByText("Delete Session"));
    return screen.findByRole("dialog");
  }

  it("deleting the shown session starts a new one and clears the highlight", async () => {
    await withSessions([session("s1", "first"), session("s2", "")], "s1");
    const dialog = await deleteVia("first");
    expect(within(dialog).getByTestId("delete-question")).toHaveTextContent(
      "Session first This action cannot be undone. Are you sure you want to delete this session?",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await flush();
    expect(fake.callsOf("DeleteSession")).toEqual([["s1"]]);
    expect(fake.callsOf("CreateNewSession")).toHaveLength(1);
    expect(chat.createNewSession).toHaveBeenCalledTimes(1);
    expect(screen.getByText("first").closest("li")).not.toHaveAttribute("aria-current");
    // The prompt and the engine's instruction are left alone.
    expect(fake.callsOf("SetSessionInstruction")).toHaveLength(0);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("deleting another session leaves the conversation on screen alone", async () => {
    await withSessions([session("s1", "first"), session("s2", "")], "s1");
    const dialog = await deleteVia("Unnamed Session");
    expect(within(dialog).getByTestId("delete-question").textContent).toBe(
      "Session Unnamed Session This action cannot be undone. Are you sure you want to delete this session?",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await flush();
    expect(fake.callsOf("DeleteSession")).toEqual([["s2"]]);
    expect(fake.callsOf("CreateNewSession")).toHaveLength(0);
    expect(chat.createNewSession).not.toHaveBeenCalled();
    expect(screen.getByText("first").closest("li")).toHaveAttribute("aria-current", "true");
  });

  it("cancel closes the dialog without deleting", async () => {
    await withSessions([session("s1", "first")]);
    const dialog = await deleteVia("first");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.callsOf("DeleteSession")).toHaveLength(0);
  });
});

describe("top-left buttons", () => {
  it.each([
    ["darwin", "80px", "4px"],
    ["linux", "40px", "14px"],
  ])("on %s the row starts %s from the left with %s between buttons", async (platform, left, gap) => {
    fake = installFakeBridge(platform);
    render(<PageShell />);
    await flush();
    expect(screen.getByTestId("top-left-buttons")).toHaveStyle({ left, gap, top: "2px" });
  });

  it("the sidebar toggle hides and shows the sidebar", async () => {
    fake.respond("HasSavedConfig", () => true).respond("GetSavedConfig", () => stored);
    render(<PageShell />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Toggle sidebar" }));
    expect(screen.getByTestId("session-sidebar")).toHaveStyle({ width: "0px" });
    fireEvent.click(screen.getByRole("button", { name: "Toggle sidebar" }));
    expect(screen.getByTestId("session-sidebar")).toHaveStyle({ width: "208px" });
  });
});
