import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import { MessageList, type MessageListHandle } from "./MessageList";
import type { DisplayMessage } from "./messages";

let fake: FakeBridge;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fake = installFakeBridge();
  writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

afterEach(() => {
  vi.useRealTimers();
});

function setup() {
  const ref = createRef<MessageListHandle>();
  const utils = render(<MessageList ref={ref} />);
  const list = () => ref.current!;
  const box = screen.getByTestId("message-list");
  return { ...utils, list, box };
}

const user = (id: string, message = "q", files?: DisplayMessage["files"]): DisplayMessage => ({ id, role: "user", message, files });
const model = (id: string, message = "a", extra: Partial<DisplayMessage> = {}): DisplayMessage => ({ id, role: "model", message, isError: false, errInfo: "", finished: false, ...extra });

describe("MessageList entries", () => {
  it.each<[string, DisplayMessage[], boolean]>([
    ["empty", [], false],
    ["one prompt", [user("1")], true],
    ["prompt and reply", [user("1"), model("2")], false],
    ["only a system entry (not drawn, still counted)", [{ id: "s", role: "system", message: "sys" }], true],
  ])("loading indicator by parity: %s", (_n, msgs, shown) => {
    const { list, box } = setup();
    act(() => list().loadMsgs(msgs));
    expect(screen.queryByTestId("loading") !== null).toBe(shown);
    expect(box.textContent).not.toContain("sys");
  });

  it("streams a reply: add, append pieces, then the closing piece brings the copy row", () => {
    const { list, box } = setup();
    act(() => list().addMsg(user("u1", "question")));
    act(() => list().addMsg(model("m1", "Hel")));
    act(() => list().appendLastMsg(model("m1", "lo **world**")));
    expect(box.querySelector("[data-role=model]")!.textContent).toBe("Hello world");
    expect(screen.queryByRole("button", { name: "复制" })).toBeNull();
    act(() => list().appendLastMsg(model("m1", "", { finished: true })));
    fireEvent.click(screen.getByRole("button", { name: "复制" }));
    expect(writeText).toHaveBeenCalledWith("Hello **world**");
  });

  it("keeps settled entries drawn while the last one grows", () => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u1", "first"), model("m1", "settled reply", { finished: true }), user("u2", "second")]));
    const settled = box.querySelector("[data-role=model] p")!;
    act(() => list().addMsg(model("m2", "new")));
    act(() => list().appendLastMsg(model("m2", " piece")));
    expect(box.querySelector("[data-role=model] p")).toBe(settled);
  });

  it("shows only the error Markdown for a failed reply, and copies it", () => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u"), model("m", "partial text", { isError: true, errInfo: "quota exceeded", finished: true })]));
    const reply = box.querySelector("[data-role=model]")!;
    expect(reply.querySelector("strong")!.textContent).toBe("请求出错,错误信息:");
    expect(reply.querySelector("blockquote")!.textContent!.trim()).toBe("quota exceeded");
    expect(reply.textContent).not.toContain("partial text");
    fireEvent.click(within(reply as HTMLElement).getByRole("button", { name: "复制" }));
    expect(writeText).toHaveBeenCalledWith("**请求出错,错误信息:**\n> quota exceeded");
  });

  it("draws a prompt's images first (last first) and lists every attachment by base name", () => {
    const { list, box } = setup();
    const files = [
      { path: "/pics/one.png", fileType: "img" },
      { path: "C:\\docs\\spec.pdf", fileType: "doc" },
      { path: "/pics/two.jpg", fileType: "img" },
    ];
    act(() => list().addMsg(user("u", "look", files)));
    const bubble = box.querySelector("[data-role=user]")!;
    expect([...bubble.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(["/datainuserdisk//pics/two.jpg", "/datainuserdisk//pics/one.png"]);
    const rows = within(screen.getByTestId("attachments")).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual(["one.png", "spec.pdf", "two.jpg"]);
    fireEvent.click(rows[1]);
    expect(fake.callsOf("OpenFile")).toEqual([["C:\\docs\\spec.pdf"]]);
  });

  it("reset empties the list", () => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u"), model("m")]));
    act(() => list().reset());
    expect(box.querySelectorAll("[data-role]")).toHaveLength(0);
  });
});

describe("MessageList scrolling", () => {
  it("scrolls after the second prompt only, never for reply pieces", () => {
    vi.useFakeTimers();
    const { list, box } = setup();
    const scroll = vi.spyOn(box, "scrollTo");
    act(() => list().addMsg(user("u1")));
    act(() => vi.runOnlyPendingTimers());
    expect(scroll).not.toHaveBeenCalled();
    act(() => list().addMsg(model("m1")));
    act(() => list().appendLastMsg(model("m1", "more")));
    act(() => vi.runOnlyPendingTimers());
    expect(scroll).not.toHaveBeenCalled();
    act(() => list().addMsg(user("u2")));
    act(() => vi.runOnlyPendingTimers());
    expect(scroll).toHaveBeenCalledWith({ top: box.scrollHeight, behavior: "smooth" });
    scroll.mockClear();
    act(() => list().addMsg(model("m2")));
    act(() => vi.runOnlyPendingTimers());
    expect(scroll).not.toHaveBeenCalled();
  });

  it("scrolls 200 ms after msgbox-scroll-to-bottom, even when loaded meanwhile", () => {
    vi.useFakeTimers();
    const { list, box } = setup();
    const scroll = vi.spyOn(box, "scrollTo");
    act(() => {
      window.dispatchEvent(new Event("msgbox-scroll-to-bottom"));
    });
    act(() => list().loadMsgs([user("u"), model("m")]));
    act(() => vi.advanceTimersByTime(199));
    expect(scroll).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(scroll).toHaveBeenCalledTimes(1);
  });
});

describe("ScrollSpacer", () => {
  it("pads a new prompt in a running conversation and goes on msgbox-scroll-to-bottom", () => {
    const { list, box } = setup();
    Object.defineProperty(box, "clientHeight", { configurable: true, value: 500 });
    act(() => list().loadMsgs([user("u1"), model("m1")]));
    expect(screen.queryByTestId("scroll-spacer")).toBeNull();
    act(() => list().addMsg(user("u2")));
    expect(screen.getByTestId("scroll-spacer").style.minHeight).toBe("490px");
    act(() => {
      window.dispatchEvent(new Event("msgbox-scroll-to-bottom"));
    });
    expect(screen.queryByTestId("scroll-spacer")).toBeNull();
  });

  it("is not drawn for the first prompt", () => {
    const { list, box } = setup();
    Object.defineProperty(box, "clientHeight", { configurable: true, value: 500 });
    act(() => list().addMsg(user("u1")));
    expect(screen.queryByTestId("scroll-spacer")).toBeNull();
  });
});

describe("ScrollSpacer with a ResizeObserver", () => {
  // Reports sizes on demand, like the browser does after a layout.
  class FakeResizeObserver {
    static all: FakeResizeObserver[] = [];
    readonly targets = new Set<Element>();
    constructor(private readonly cb: ResizeObserverCallback) {
      FakeResizeObserver.all.push(this);
    }
    observe(t: Element) {
      this.targets.add(t);
    }
    unobserve(t: Element) {
      this.targets.delete(t);
    }
    disconnect() {
      this.targets.clear();
    }
    static resize(el: Element) {
      for (const o of FakeResizeObserver.all) if (o.targets.has(el)) o.cb([], o as unknown as ResizeObserver);
    }
  }

  afterEach(() => {
    vi.unstubAllGlobals();
    FakeResizeObserver.all = [];
  });

  it("shrinks as the observed reply grows, goes once it fills the view, and reads no height per piece", () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const { list, box } = setup();
    Object.defineProperty(box, "clientHeight", { configurable: true, value: 500 });
    act(() => list().loadMsgs([user("u1"), model("m1")]));
    act(() => list().addMsg(user("u2")));
    act(() => list().addMsg(model("m2", "a")));
    expect(screen.getByTestId("scroll-spacer").style.minHeight).toBe("490px");

    const entry = box.querySelectorAll("[data-role=model]")[1].parentElement!;
    let height = 200;
    const read = vi.fn(() => height);
    Object.defineProperty(entry, "offsetHeight", { configurable: true, get: read });
    act(() => list().appendLastMsg(model("m2", " piece")));
    expect(read).not.toHaveBeenCalled();
    expect(screen.getByTestId("scroll-spacer").style.minHeight).toBe("490px");

    act(() => FakeResizeObserver.resize(entry));
    expect(screen.getByTestId("scroll-spacer").style.minHeight).toBe("290px");
    height = 500;
    act(() => FakeResizeObserver.resize(entry));
    expect(screen.queryByTestId("scroll-spacer")).toBeNull();
  });
});

describe("MessageList Command+c", () => {
  function selectIn(node: Node) {
    const range = document.createRange();
    range.selectNodeContents(node);
    const sel = window.getSelection()!;
    sel.removeAllRanges();
    sel.addRange(range);
  }

  it.each([
    ["meta+c inside the list", true, "c", true, true],
    ["meta+c outside the list", true, "c", false, false],
    ["control+c inside the list", false, "c", true, false],
    ["meta+C (upper case)", true, "C", true, false],
  ])("%s", (_n, meta, key, inside, handled) => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u", "inside text"), model("m", "x")]));
    const outside = document.createElement("p");
    outside.textContent = "outside text";
    document.body.appendChild(outside);
    selectIn(inside ? box.querySelector("[data-role=user] p")! : outside);
    const ev = new KeyboardEvent("keydown", { key, metaKey: meta, ctrlKey: !meta, bubbles: true, cancelable: true });
    document.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(handled);
    expect(writeText.mock.calls.length > 0).toBe(handled);
    outside.remove();
  });
});
