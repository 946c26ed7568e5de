import { createRef } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "@/i18n";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import type { Session } from "@/bridge/types";
import { rowKey } from "@/features/sidebar/rowKey";
import { SessionSidebar, type SessionSidebarHandle } from "./SessionSidebar";
import { canConfirmRename } from "./RenameDialog";
import { sessionMenuTop, sessionMenuWidth } from "./SessionMenu";

const NOW = new Date(2026, 2, 10, 12, 0);
const at = (d: number, h = 10) => new Date(2026, 2, d, h, 0).getTime() / 1000;
const session = (uuid: string, sessionName: string, updateTime: number, instruction = ""): Session => ({
  id: 0,
  model: "gemini-2.0-flash",
  apikey: "",
  createTime: updateTime,
  updateTime,
  sessionName,
  uuid,
  instruction,
});

const SESSIONS = [
  session("t1", "ABCD", at(10, 11), "own instruction"),
  session("y1", "xabcx", at(9)),
  session("y2", "", at(9, 8)),
  session("d1", "trip", at(6)),
];

/** Visible rows as text, headers marked with "#". */
function rowsText(): string[] {
  const list = screen.getByTestId("session-list");
  return Array.from(list.children).map((li) =>
    li.getAttribute("data-testid") === "session-row" ? (li.textContent ?? "") : `# ${li.textContent ?? ""}`,
  );
}

// Rendering the sheets and dialogs is slow on a loaded machine; these tests
// assert behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

let fake: FakeBridge;

async function mount(onChangeSession = vi.fn()) {
  const ref = createRef<SessionSidebarHandle>();
  render(<SessionSidebar ref={ref} onChangeSession={onChangeSession} />);
  await waitFor(() => expect(screen.getAllByTestId("session-row")).toHaveLength(SESSIONS.length));
  return { ref, onChangeSession };
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  fake = installFakeBridge();
  fake.respond("ListAllSessions", () => SESSIONS);
  await act(() => i18n.changeLanguage("en"));
});
afterEach(() => vi.useRealTimers());

describe("SessionSidebar list", () => {
  it("lists sessions from ListAllSessions under relative-date headers", async () => {
    await mount();
    expect(fake.callsOf("ListAllSessions")).toHaveLength(1);
    expect(rowsText()).toEqual(["# Today", "ABCD", "# Yesterday", "xabcx", "Unnamed Session", "# 4days ago", "trip"]);
  });

  it("labels follow the language at once", async () => {
    await mount();
    await act(() => i18n.changeLanguage("zh_CN"));
    expect(rowsText()).toEqual(["# 今天", "ABCD", "# 昨天", "xabcx", "未命名会话", "# 4天前", "trip"]);
  });

  it("filters case-insensitively, never matches unnamed sessions, and keeps headers only for shown rows", async () => {
    await mount();
    fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "aBc" } });
    expect(rowsText()).toEqual(["# Today", "ABCD", "# Yesterday", "xabcx"]);
    fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "trip" } });
    expect(rowsText()).toEqual(["# 4days ago", "trip"]);
  });

  it("a click reports the session but the highlight only moves through setSessionID", async () => {
    const { ref, onChangeSession } = await mount();
    fireEvent.click(screen.getByText("ABCD"));
    expect(onChangeSession).toHaveBeenCalledWith("t1", "own instruction");
    expect(screen.getByText("ABCD").closest("li")).not.toHaveAttribute("aria-current");
    act(() => ref.current!.setSessionID("t1"));
    expect(ref.current!.sessionID).toBe("t1");
    expect(screen.getByText("ABCD").closest("li")).toHaveAttribute("aria-current", "true");
    // Clicking the highlighted row reports it again.
    fireEvent.click(screen.getByText("ABCD"));
    expect(onChangeSession).toHaveBeenCalledTimes(2);
  });

  it("hiding and showing keeps the filter and the highlight", async () => {
    const { ref } = await mount();
    act(() => ref.current!.setSessionID("y1"));
    fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "x" } });
    act(() => ref.current!.hideOrShow());
    expect(screen.getByTestId("session-sidebar")).toHaveStyle({ width: "0px" });
    act(() => ref.current!.hideOrShow());
    expect(screen.getByTestId("session-sidebar")).toHaveStyle({ width: "208px" });
    expect(screen.getByPlaceholderText("Search session names")).toHaveValue("x");
    expect(rowsText()).toEqual(["# Yesterday", "xabcx"]);
    expect(screen.getByText("xabcx").closest("li")).toHaveAttribute("aria-current", "true");
  });

  it("updateSessions replaces the list; a failed first load leaves it empty", async () => {
    fake.reject("ListAllSessions", "db locked");
    const ref = createRef<SessionSidebarHandle>();
    render(<SessionSidebar ref={ref} onChangeSession={vi.fn()} />);
    await act(async () => {});
    expect(screen.queryAllByTestId("session-row")).toHaveLength(0);
    act(() => ref.current!.updateSessions([session("n1", "new one", at(10))]));
    expect(rowsText()).toEqual(["# Today", "new one"]);
  });

  it.each([
    [true, "WindowUnmaximise"],
    [false, "WindowMaximise"],
  ])("double-click on the top bar when maximised=%s calls %s", async (maximised, call) => {
    fake.maximised = maximised;
    await mount();
    const bar = screen.getByTestId("session-sidebar").firstElementChild as HTMLElement;
    expect(bar.style.getPropertyValue("--kestrel-draggable")).toBe("drag");
    fireEvent.doubleClick(bar);
    await waitFor(() => expect(fake.callsOf(call)).toHaveLength(1));
    expect(fake.callsOf("WindowIsMaximised")).toHaveLength(1);
  });

  it("shows the logo with its alternative text", async () => {
    await mount();
    const logo = screen.getByAltText("Kestrel") as HTMLImageElement;
    expect(logo.src.startsWith("data:image/svg+xml")).toBe(true);
    expect(decodeURIComponent(logo.src)).toContain("#B0E2FF");
  });
});

describe("a long list", () => {
  // 3,000 sessions of today, named "Session 0" .. "Session 2999": one header, then the rows.
  const MANY = Array.from({ length: 3000 }, (_, i) => session(`u${i}`, `Session ${i}`, at(10, 11) - i));
  const names = () => screen.getAllByTestId("session-row").map((li) => li.textContent);

  /** Mounts with the list's viewport given a height and a scroll position,
   * as layout would (jsdom lays nothing out). */
  async function mountMany(height: number) {
    fake.respond("ListAllSessions", () => MANY);
    const heights = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.hasAttribute("data-radix-scroll-area-viewport") ? height : 0;
    });
    const ref = createRef<SessionSidebarHandle>();
    const onChangeSession = vi.fn();
    render(<SessionSidebar ref={ref} onChangeSession={onChangeSession} />);
    await waitFor(() => expect(screen.getAllByTestId("session-row").length).toBeGreaterThan(0));
    const viewport = screen.getByTestId("session-list").closest<HTMLElement>("[data-radix-scroll-area-viewport]")!;
    const scrollTo = (top: number) =>
      act(() => {
        viewport.scrollTop = top;
        fireEvent.scroll(viewport);
      });
    return { ref, onChangeSession, viewport, scrollTo, restore: () => heights.mockRestore() };
  }

  it("draws only the rows near the view, with room for the others, and follows the scroll", async () => {
    const { scrollTo, restore } = await mountMany(360);
    try {
      const list = screen.getByTestId("session-list");
      // Header 20 px, rows 32 px, 4 px between: the whole list is 24 + 3000 * 36 - 4 px.
      const room = () => {
        const rest = screen.queryByTestId("session-list-rest");
        return (parseFloat(list.style.paddingTop) || 0) + (rest ? parseFloat(rest.style.height) + 4 : 0);
      };
      const drawn = names();
      expect(drawn[0]).toBe("Session 0");
      expect(drawn.length).toBeLessThan(60);
      expect(room() + 24 + drawn.length * 36).toBe(24 + 3000 * 36);

      scrollTo(24 + 36 * 1500);
      const middle = names();
      expect(middle).toContain("Session 1500");
      expect(middle).toContain("Session 1510");
      expect(middle.length).toBeLessThan(60);
      expect(screen.queryByText("Session 0")).toBeNull();
      // Drawn rows are consecutive, and the room above is exactly the rows before them.
      const first = Number(middle[0]!.split(" ")[1]);
      expect(middle).toEqual(Array.from({ length: middle.length }, (_, k) => `Session ${first + k}`));
      expect(parseFloat(list.style.paddingTop)).toBe(24 + 36 * first);

      scrollTo(24 + 3000 * 36 - 360);
      expect(names().at(-1)).toBe("Session 2999");
      expect(screen.queryByTestId("session-list-rest")).toBeNull();
    } finally {
      restore();
    }
  });

  it("the filter searches every session, not just the drawn ones, and the highlight follows drawn rows", async () => {
    const { ref, scrollTo, onChangeSession, restore } = await mountMany(360);
    try {
      act(() => ref.current!.setSessionID("u2750"));
      fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "sion 275" } });
      expect(names()).toEqual(["Session 275", ...Array.from({ length: 10 }, (_, k) => `Session ${2750 + k}`)]);
      expect(screen.getByText("Session 2750").closest("li")).toHaveAttribute("aria-current", "true");
      fireEvent.click(screen.getByText("Session 2751"));
      expect(onChangeSession).toHaveBeenCalledWith("u2751", "");

      fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "" } });
      scrollTo(24 + 36 * 2745);
      expect(screen.getByText("Session 2750").closest("li")).toHaveAttribute("aria-current", "true");
    } finally {
      restore();
    }
  });

  it("before the list is laid out it draws a first screenful", async () => {
    const { restore } = await mountMany(0);
    try {
      expect(names()).toEqual(Array.from({ length: 59 }, (_, k) => `Session ${k}`));
    } finally {
      restore();
    }
  });
});

describe("search box clipboard", () => {
  it("on macOS, Command+V pastes the web view clipboard into the filter", async () => {
    fake = installFakeBridge("darwin");
    fake.respond("ListAllSessions", () => SESSIONS);
    const readText = vi.fn(() => Promise.resolve("abc"));
    const original = Object.getOwnPropertyDescriptor(navigator, "clipboard");
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { readText, writeText: vi.fn(() => Promise.resolve()) },
    });
    try {
      await mount();
      const input = screen.getByPlaceholderText("Search session names");
      input.focus();
      await act(async () => {});
      fireEvent.keyDown(input, { key: "v", metaKey: true });
      await waitFor(() => expect(input).toHaveValue("abc"));
      expect(rowsText()).toEqual(["# Today", "ABCD", "# Yesterday", "xabcx"]);
      expect(readText).toHaveBeenCalledTimes(1);
      expect(fake.callsOf("ClipboardGetText")).toHaveLength(0);
    } finally {
      if (original) Object.defineProperty(navigator, "clipboard", original);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });
});

describe("session menu", () => {
  it.each([
    ["en", 144],
    ["zh_CN", 112],
    ["jp", 112],
  ])("in %s it is %s px wide", async (lang, width) => {
    await act(() => i18n.changeLanguage(lang));
    await mount();
    fireEvent.contextMenu(screen.getByText("trip"), { clientX: 30, clientY: 40 });
    const menu = screen.getByTestId("session-menu");
    expect(menu).toHaveStyle({ width: `${width}px`, left: "30px", top: "40px" });
    expect(sessionMenuWidth(lang)).toBe(width);
  });

  it("opens upward by its own height when it would pass the bottom of the window", async () => {
    const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(80);
    try {
      await mount();
      fireEvent.contextMenu(screen.getByText("trip"), { clientX: 10, clientY: window.innerHeight - 20 });
      expect(screen.getByTestId("session-menu")).toHaveStyle({ top: `${window.innerHeight - 100}px` });
      fireEvent.mouseDown(document.body);
      fireEvent.contextMenu(screen.getByText("trip"), { clientX: 10, clientY: 50 });
      expect(screen.getByTestId("session-menu")).toHaveStyle({ top: "50px" });
    } finally {
      height.mockRestore();
    }
  });

  it("flips exactly when the bottom edge passes the window", () => {
    expect(sessionMenuTop(100, 80, 768)).toBe(100);
    expect(sessionMenuTop(700, 80, 768)).toBe(620);
    expect(sessionMenuTop(688, 80, 768)).toBe(688);
  });

  it("closes on a press outside, and only one is open at a time", async () => {
    await mount();
    fireEvent.contextMenu(screen.getByText("trip"), { clientX: 1, clientY: 1 });
    fireEvent.mouseDown(screen.getByText("trip"));
    fireEvent.contextMenu(screen.getByText("ABCD"), { clientX: 5, clientY: 5 });
    expect(screen.getAllByTestId("session-menu")).toHaveLength(1);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId("session-menu")).toBeNull();
  });

  it('delete closes the menu and dispatches "delete-session" with the record', async () => {
    await mount();
    const heard = vi.fn();
    document.addEventListener("delete-session", heard);
    fireEvent.contextMenu(screen.getByText("trip"));
    fireEvent.click(within(screen.getByTestId("session-menu")).getByText("Delete Session"));
    document.removeEventListener("delete-session", heard);
    expect(screen.queryByTestId("session-menu")).toBeNull();
    expect((heard.mock.calls[0]![0] as CustomEvent).detail).toEqual(SESSIONS[3]);
  });
});

describe("rename dialog", () => {
  it.each([
    ["", "", false],
    ["trip", "trip", false],
    ["trip", "trip ", true],
    ["trip", "   ", true],
    ["", "x", true],
  ])("current %j, new %j → confirm enabled %s", (current, next, enabled) => {
    expect(canConfirmRename(next, current)).toBe(enabled);
  });

  it("opens from the menu with an empty field and stores the untrimmed name", async () => {
    vi.useRealTimers();
    const user = userEvent.setup();
    await mount();
    fireEvent.contextMenu(screen.getByText("trip"));
    fireEvent.click(within(screen.getByTestId("session-menu")).getByText("Rename"));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Rename trip")).toBeInTheDocument();
    const input = within(dialog).getByPlaceholderText("Enter new session name");
    const confirm = within(dialog).getByRole("button", { name: "Confirm" });
    expect(input).toHaveValue("");
    expect(confirm).toBeDisabled();
    await user.type(input, "trip");
    expect(confirm).toBeDisabled();
    await user.type(input, " 2 ");
    expect(confirm).toBeEnabled();
    await user.click(confirm);
    expect(fake.callsOf("UpdateSessionTitle")).toEqual([["d1", "trip 2 "]]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("names an unnamed session by the placeholder text", async () => {
    await mount();
    act(() => {
      document.dispatchEvent(new CustomEvent("rename-session", { detail: SESSIONS[2] }));
    });
    expect(await screen.findByText("Rename Unnamed Session")).toBeInTheDocument();
  });
});

describe("search in messages", () => {
  const hit = (msgUUID: string, sessionUUID: string, sessionName: string, snippet: string) => ({
    sessionUUID,
    sessionName,
    msgUUID,
    role: "model",
    time: at(6),
    snippet,
  });

  it("lists hits under the name matches with their marks drawn as text, and opens the chosen one", async () => {
    fake.respond("SearchMessages", (query) =>
      query === "abc" ? [hit("m2", "t1", "ABCD", "say \u0002abc\u0003 <img src=x onerror=alert(1)>"), hit("m1", "y2", "", "\u0002ABC\u0003")] : [],
    );
    const onOpenMessage = vi.fn();
    const ref = createRef<SessionSidebarHandle>();
    render(<SessionSidebar ref={ref} onChangeSession={vi.fn()} onOpenMessage={onOpenMessage} />);
    await waitFor(() => expect(screen.getAllByTestId("session-row")).toHaveLength(SESSIONS.length));

    fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "abc" } });
    await waitFor(() => expect(screen.getAllByTestId("message-hit")).toHaveLength(2));
    expect(fake.callsOf("SearchMessages").at(-1)).toEqual(["abc", 50]);
    // Name matches first, then the messages.
    expect(rowsText()).toEqual([
      "# Today",
      "ABCD",
      "# Yesterday",
      "xabcx",
      "# In messages",
      expect.stringContaining("ABCD"),
      expect.stringContaining("Unnamed"),
    ]);
    const [first, second] = screen.getAllByTestId("message-hit");
    expect(within(first).getByTestId("message-hit-snippet").textContent).toBe("say abc <img src=x onerror=alert(1)>");
    expect(first.querySelector("img")).toBeNull();
    expect(Array.from(first.querySelectorAll("mark")).map((m) => m.textContent)).toEqual(["abc"]);
    expect(within(second).getByText("ABC").tagName).toBe("MARK");

    fireEvent.click(first);
    expect(onOpenMessage).toHaveBeenCalledWith("t1", "own instruction", "m2");

    // Cleared: no message section.
    fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "" } });
    await waitFor(() => expect(screen.queryAllByTestId("message-hit")).toHaveLength(0));
    expect(screen.queryByTestId("message-hits-header")).toBeNull();
  });

  it("shows the index's progress while it is being built, until it is done", async () => {
    let progress = { indexed: 12000, total: 200000, running: true };
    fake.respond("SearchIndexProgress", () => progress);
    await mount();
    fireEvent.change(screen.getByPlaceholderText("Search session names"), { target: { value: "word" } });
    await waitFor(() => expect(screen.getByTestId("index-progress").textContent).toBe("Indexing 12,000 / 200,000"));
    progress = { indexed: 200000, total: 200000, running: false };
    await waitFor(() => expect(screen.queryByTestId("index-progress")).toBeNull(), { timeout: 5000 });
  });
});

describe("export from the session menu", () => {
  it.each([
    ["Export Markdown", "md"],
    ["Export JSON", "json"],
  ])("%s asks the engine to export that session as %s and closes the menu", async (label, format) => {
    await mount();
    fireEvent.contextMenu(screen.getByText("trip"), { clientX: 30, clientY: 40 });
    fireEvent.click(within(screen.getByTestId("session-menu")).getByText(label));
    await waitFor(() => expect(fake.callsOf("ExportSession")).toEqual([["d1", format]]));
    expect(screen.queryByTestId("session-menu")).toBeNull();
  });
});

describe("keyboard", () => {
  const row = (name: string) => screen.getByText(name).closest("li")!;

  it.each([
    ["Enter", {}, "open"],
    [" ", {}, "open"],
    ["ContextMenu", {}, "menu"],
    ["F10", { shiftKey: true }, "menu"],
    ["F10", {}, null],
    ["a", {}, null],
  ])("%j %j on a row → %s", (key, mods, action) => {
    expect(rowKey({ key, ...mods })).toBe(action);
  });

  it("rows are reached by Tab and opened with Enter or Space; the menu key opens the menu, which the arrows walk and Escape closes", async () => {
    const { onChangeSession } = await mount();
    for (const name of ["ABCD", "xabcx", "trip"]) expect(row(name)).toHaveAttribute("tabindex", "0");
    row("ABCD").focus();
    fireEvent.keyDown(row("ABCD"), { key: "Enter" });
    fireEvent.keyDown(row("ABCD"), { key: " " });
    expect(onChangeSession.mock.calls).toEqual([
      ["t1", "own instruction"],
      ["t1", "own instruction"],
    ]);

    row("trip").focus();
    fireEvent.keyDown(row("trip"), { key: "ContextMenu" });
    const menu = screen.getByTestId("session-menu");
    const items = within(menu).getAllByRole("menuitem");
    expect(items[0]).toHaveFocus();
    fireEvent.keyDown(items[0], { key: "ArrowDown" });
    expect(items[1]).toHaveFocus();
    fireEvent.keyDown(items[1], { key: "ArrowUp" });
    fireEvent.keyDown(items[0], { key: "ArrowUp" });
    expect(items[items.length - 1]).toHaveFocus();
    fireEvent.keyDown(items[items.length - 1], { key: "Escape" });
    expect(screen.queryByTestId("session-menu")).toBeNull();
    expect(row("trip")).toHaveFocus();
  });

  it("focusSearch shows a hidden sidebar and puts the focus in the search box", async () => {
    const { ref } = await mount();
    act(() => ref.current!.hideOrShow());
    expect(screen.getByTestId("session-sidebar")).toHaveAttribute("data-hidden", "true");
    act(() => ref.current!.focusSearch());
    expect(screen.getByTestId("session-sidebar")).toHaveAttribute("data-hidden", "false");
    expect(screen.getByPlaceholderText("Search session names")).toHaveFocus();
  });
});
