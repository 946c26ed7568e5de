import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import i18n from "@/i18n";
import { estimateHeight } from "@/features/chat/lazyEntries";
import { MessageList, REVEAL_FLASH_MS, STREAM_FALLBACK_MS, type MessageListHandle } from "./MessageList";
import type { DisplayMessage } from "@/features/chat/messages";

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
const model = (id: string, message = "a", extra: Partial<DisplayMessage> = {}): DisplayMessage => ({
  id,
  role: "model",
  message,
  isError: false,
  errInfo: "",
  finished: false,
  ...extra,
});

/** Streamed pieces are drawn with the next frame: lets it come. */
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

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

  it("streams a reply: add, append pieces, then the closing piece brings the copy row", async () => {
    const { list, box } = setup();
    act(() => list().addMsg(user("u1", "question")));
    act(() => list().addMsg(model("m1", "Hel")));
    act(() => list().appendLastMsg(model("m1", "lo **world**")));
    await nextFrame();
    expect(box.querySelector("[data-role=model] .kestrel-prose")!.textContent).toBe("Hello world");
    expect(screen.queryByRole("button", { name: "复制" })).toBeNull();
    act(() => list().appendLastMsg(model("m1", "", { finished: true })));
    await nextFrame();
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

  it.each([
    ["no text before the failure: only the error Markdown", "", "**请求出错,错误信息:**\n> quota exceeded"],
    [
      "text before the failure: the text, the error Markdown under it",
      "partial *text*",
      "partial *text*\n\n**请求出错,错误信息:**\n> quota exceeded",
    ],
  ])("a failed reply with %s, copied as shown", (_n, message, copied) => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u"), model("m", message, { isError: true, errInfo: "quota exceeded", finished: true })]));
    const reply = box.querySelector("[data-role=model]")!;
    const views = [...reply.querySelectorAll(".kestrel-prose")].map((v) => v.textContent!.trim());
    expect(views).toEqual([...(message ? ["partial text"] : []), "请求出错,错误信息:\n\nquota exceeded"]);
    expect(reply.querySelector("strong")!.textContent).toBe("请求出错,错误信息:");
    expect(reply.querySelector("blockquote")!.textContent!.trim()).toBe("quota exceeded");
    expect(within(reply as HTMLElement).queryByTestId("reply-notice")).toBeNull();
    fireEvent.click(within(reply as HTMLElement).getByRole("button", { name: "复制" }));
    expect(writeText).toHaveBeenCalledWith(copied);
  });

  it.each<[string, Partial<DisplayMessage>, string, string | null]>([
    ["cut short by the model", { errInfo: "reply ended: SAFETY" }, "回复已结束：SAFETY", "text-gray-400"],
    ["at the output limit", { errInfo: "reply ended: output token limit reached" }, "回复已结束：output token limit reached", "text-gray-400"],
    ["another note on a whole reply", { errInfo: "something else" }, "something else", "text-gray-400"],
    [
      "not stored",
      { isError: true, errInfo: "not saved: database is locked" },
      "未保存：database is locked（已保留，有可用空间后立即写入）",
      "text-red-600",
    ],
    ["left unfinished by a program that ended", { errInfo: "unfinished" }, "未完成：此回复结束前 Kestrel 已关闭", "text-gray-400"],
    ["no note", {}, "", null],
  ])("a reply %s shows its text, and the note under it", (_n, extra, note, tone) => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u"), model("m", "the **reply**", { finished: true, ...extra })]));
    const reply = box.querySelector("[data-role=model]") as HTMLElement;
    expect(reply.querySelector(".kestrel-prose")!.textContent).toBe("the reply");
    expect(reply.querySelector("blockquote")).toBeNull();
    const shown = within(reply).queryByTestId("reply-notice");
    expect(shown?.textContent ?? "").toBe(note);
    if (tone) expect(shown).toHaveClass(tone);
    fireEvent.click(within(reply).getByRole("button", { name: "复制" }));
    expect(writeText).toHaveBeenCalledWith("the **reply**");
  });

  it.each<[string, string, boolean]>([
    ["after some text: the text stays, the mark under it", "the **reply**", false],
    ["before anything arrived: the mark alone, no error", "", true],
  ])("a stopped reply %s", (_n, message, isError) => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u"), model("m", message, { isError, errInfo: "stopped", finished: !isError })]));
    const reply = box.querySelector("[data-role=model]") as HTMLElement;
    expect(reply.querySelector("blockquote")).toBeNull();
    expect(reply.querySelector("strong")?.textContent ?? "").not.toContain("请求出错");
    expect(within(reply).getByTestId("reply-stopped").textContent).toBe("已停止");
    expect(within(reply).queryByTestId("reply-notice")).toBeNull();
    expect(reply.textContent).not.toContain("stopped");
  });

  it("the note follows the language", async () => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u"), model("m", "x", { errInfo: "reply ended: SAFETY", finished: true })]));
    await act(() => i18n.changeLanguage("en"));
    expect(within(box).getByTestId("reply-notice").textContent).toBe("Reply ended: SAFETY");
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
    expect([...bubble.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual([
      "/datainuserdisk//pics/two.jpg",
      "/datainuserdisk//pics/one.png",
    ]);
    const rows = within(screen.getByTestId("attachments")).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual(["one.png", "spec.pdf", "two.jpg"]);
    fireEvent.click(rows[1]);
    expect(fake.callsOf("OpenFile")).toEqual([["C:\\docs\\spec.pdf"]]);
  });

  it.each([
    ["a hash", "/pics/issue #12.png"],
    ["a question mark", "/pics/why?.png"],
    ["both, and a percent sign", "/p/a?b=1#c 100%.png"],
    ["brackets and parentheses", "/p/[draft] (2).png"],
    ["a Windows path", "C:\\Users\\u\\x#y.png"],
  ])("an image whose path holds %s is addressed by its whole path", (_n, path) => {
    const { list, box } = setup();
    act(() => list().addMsg(user("u", "see", [{ path, fileType: "img" }])));
    const src = box.querySelector("[data-role=user] img")!.getAttribute("src")!;
    // What the disk route receives: the path part of the address, decoded.
    const url = new URL(src, "http://localhost/");
    expect(url.search + url.hash).toBe("");
    expect(decodeURIComponent(url.pathname)).toBe("/datainuserdisk/" + path);
  });

  it("reset empties the list", () => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u"), model("m")]));
    act(() => list().reset());
    expect(box.querySelectorAll("[data-role]")).toHaveLength(0);
  });
});

describe("MessageList drawing streamed pieces once per frame", () => {
  // A reply whose drawing changes late: a list turning loose, a table gaining
  // rows, a fence and a formula closing, a quote nesting deeper.
  const reply =
    "Intro *text*\n\n- a\n- b\n\n- c\n\n| n | sq |\n|---|---:|\n| 1 | 1 |\n| 2 | 4 |\n\n```js\nlet a = 1;\n```\n\n$$\nx^2\n$$\n\n> quote\n> > deeper\n\nEnd.";
  const pieces = Array.from({ length: Math.ceil(reply.length / 7) }, (_, i) => reply.slice(i * 7, i * 7 + 7));
  const prose = (box: HTMLElement) => box.querySelector("[data-role=model] .kestrel-prose")!.innerHTML.replace(/ style=""/g, "");

  /** The reply drawn at once from its whole text so far. */
  function alone(text: string): string {
    const ref = createRef<MessageListHandle>();
    const { container, unmount } = render(<MessageList ref={ref} />);
    act(() => ref.current!.loadMsgs([user("u1"), model("m1", text)]));
    const html = prose(container);
    unmount();
    return html;
  }

  it.each([1, 3, 8])(
    "each frame shows exactly the text received before it (%i pieces a frame)",
    async (perFrame) => {
      const { list, box } = setup();
      act(() => list().addMsg(user("u1")));
      act(() => list().addMsg(model("m1", "")));
      let received = "";
      for (let i = 0; i < pieces.length; i += perFrame) {
        const shownBefore = prose(box);
        for (const p of pieces.slice(i, i + perFrame)) {
          act(() => list().appendLastMsg(model("m1", p)));
          received += p;
        }
        // Nothing is drawn between frames...
        expect(prose(box)).toBe(shownBefore);
        await nextFrame();
        // ...and the frame shows all of it, as drawn at once.
        expect(prose(box), `after ${received.length} characters`).toBe(alone(received));
      }
    },
    60_000,
  );

  it("lets a huge paragraph wait while the reply streams, and its closing piece draws all of it", async () => {
    // A paragraph of 1,500 strong emphasis runs (3,000 syntax-tree nodes).
    vi.useFakeTimers({ toFake: ["performance"] });
    const hostile = "**a**".repeat(1500);
    const { list, box } = setup();
    act(() => list().addMsg(user("u1")));
    act(() => list().addMsg(model("m1", "")));
    for (let i = 0; i < hostile.length; i += 500) {
      act(() => list().appendLastMsg(model("m1", hostile.slice(i, i + 500))));
      await nextFrame();
    }
    expect(list().entries()[1].message).toBe(hostile);
    expect(prose(box)).not.toBe(alone(hostile));
    act(() => list().appendLastMsg(model("m1", "", { finished: true })));
    await nextFrame();
    expect(prose(box)).toBe(alone(hostile));
  }, 60_000);

  it("applies waiting pieces before any other change, in order", () => {
    const { list, box } = setup();
    act(() => list().addMsg(user("u1")));
    act(() => list().addReply("u1", model("m1", "one ")));
    act(() => list().appendReply(model("m1", "two")));
    act(() => list().appendReply(model("m1", " three", { finished: true })));
    // The next prompt comes before the frame: the reply is complete above it.
    act(() => list().addMsg(user("u2", "next")));
    expect(
      list()
        .entries()
        .map((m) => `${m.id}:${m.message}`),
    ).toEqual(["u1:q", "m1:one two three", "u2:next"]);
    expect(box.querySelectorAll("[data-role=model] p")[0].textContent).toBe("one two three");
  });

  it("draws waiting pieces on request, and a reset drops nothing drawn later", () => {
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u1"), model("m1", "a")]));
    act(() => {
      list().appendLastMsg(model("m1", "b"));
      list().flush();
    });
    expect(box.querySelector("[data-role=model] p")!.textContent).toBe("ab");
    act(() => list().appendLastMsg(model("m1", "c")));
    act(() => list().reset());
    expect(list().entries()).toEqual([]);
    expect(box.querySelector("[data-role=model]")).toBeNull();
  });

  it("draws waiting pieces after a while when no frame comes (hidden window)", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const { list, box } = setup();
    act(() => list().loadMsgs([user("u1"), model("m1", "a")]));
    act(() => list().appendLastMsg(model("m1", "b")));
    expect(box.querySelector("[data-role=model] p")!.textContent).toBe("a");
    // Frames never come; only the timer runs.
    act(() => vi.advanceTimersByTime(STREAM_FALLBACK_MS - 1));
    expect(box.querySelector("[data-role=model] p")!.textContent).toBe("a");
    act(() => vi.advanceTimersByTime(1));
    expect(box.querySelector("[data-role=model] p")!.textContent).toBe("ab");
    vi.unstubAllGlobals();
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

  it.each<[string, ((box: HTMLElement, list: MessageListHandle) => void) | null, number]>([
    ["is scrolled to its bottom once drawn", null, 2],
    ["is left alone after the user scrolled", (box) => box.dispatchEvent(new Event("wheel")), 1],
    ["is left alone after a new session", (_box, list) => list.reset(), 1],
    ["is left alone when a search hit is to be shown", () => window.dispatchEvent(new CustomEvent("msgbox-reveal-message", { detail: "m" })), 1],
  ])("a session's list that comes after its scroll to the bottom ran %s", (_n, meanwhile, scrolls) => {
    vi.useFakeTimers();
    const { list, box } = setup();
    const scroll = vi.spyOn(box, "scrollTo");
    act(() => {
      window.dispatchEvent(new Event("msgbox-scroll-to-bottom"));
    });
    act(() => vi.advanceTimersByTime(200));
    expect(scroll).toHaveBeenCalledTimes(1);
    if (meanwhile) act(() => meanwhile(box, list()));
    act(() => list().loadMsgs([user("u"), model("m")]));
    expect(scroll).toHaveBeenCalledTimes(scrolls);
    // Only that list: a later one is not scrolled.
    act(() => vi.runOnlyPendingTimers());
    act(() => list().loadMsgs([user("u2"), model("m2")]));
    expect(scroll).toHaveBeenCalledTimes(scrolls);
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

/** An observer class whose instances call back only when a test reports on
 * one of their targets. */
function fakeObserver() {
  return class FakeObserver {
    static all: FakeObserver[] = [];
    readonly targets = new Set<Element>();
    constructor(private readonly cb: (entries: unknown[], observer: unknown) => void) {
      FakeObserver.all.push(this);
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
    static report(el: Element, entries: unknown[]) {
      for (const o of FakeObserver.all) if (o.targets.has(el)) o.cb(entries, o);
    }
  };
}

describe("ScrollSpacer with a ResizeObserver", () => {
  // Reports sizes on demand, like the browser does after a layout.
  const FakeResizeObserver = Object.assign(fakeObserver(), {
    resize: (el: Element) => FakeResizeObserver.report(el, []),
  });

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

describe("MessageList opening a long conversation", () => {
  // Reports intersections on demand, like the browser does after a layout.
  const FakeIntersectionObserver = Object.assign(fakeObserver(), {
    near: (el: Element, isIntersecting = true) => FakeIntersectionObserver.report(el, [{ target: el, isIntersecting }]),
  });

  const long = (n: number) =>
    Array.from({ length: n }, (_, i) => (i % 2 === 0 ? user(`u${i}`, `**prompt ${i}**`) : model(`m${i}`, `**reply ${i}**`, { finished: true })));
  const entry = (box: HTMLElement, id: string) => box.querySelector<HTMLElement>(`[data-key="${id}"]`)!;
  const drawn = (box: HTMLElement, id: string) => entry(box, id)?.querySelector("strong") != null;
  const runs = (box: HTMLElement) => [...box.querySelectorAll<HTMLElement>(":scope > [data-run-from]")];
  /** Every entry the list stands for, in order: entries drawn on their own by
   * their key, runs by the ids of the entries they hold. */
  const order = (box: HTMLElement, list: DisplayMessage[]) =>
    [...box.children].flatMap((c) => {
      const el = c as HTMLElement;
      if (el.dataset.runFrom !== undefined) return list.slice(Number(el.dataset.runFrom), Number(el.dataset.runTo)).map((m) => m.id);
      return el.dataset.key !== undefined ? [el.dataset.key] : [];
    });
  /** The room the list declares for what is not drawn: each run's height,
   * and each deferred box's estimated height with its top margin (`mt-2`,
   * 8 px). Showing entries of a run must leave it as it was. */
  const declaredRoom = (box: HTMLElement) =>
    [...box.children].reduce((sum, c) => {
      const el = c as HTMLElement;
      if (el.dataset.runFrom !== undefined) return sum + parseFloat(el.style.height);
      const inner = el.querySelector<HTMLElement>(":scope > [data-deferred]");
      if (!inner) return sum;
      const height = inner.style.height || inner.style.containIntrinsicSize.replace("auto ", "");
      return sum + parseFloat(height) + (inner.classList.contains("mt-2") ? 8 : 0);
    }, 0);

  function open(n: number, viewHeight = 460) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
    const s = setup();
    Object.defineProperty(s.box, "clientHeight", { configurable: true, value: viewHeight });
    Object.defineProperty(s.box, "clientWidth", { configurable: true, value: 750 });
    const list = long(n);
    act(() => s.list().loadMsgs(list));
    /** Brings the entry `id` near the view: reported by the observer when it
     * has a box of its own; else its run is reported, placed so that the
     * entry alone meets the band the list watches (a 2 px view here, so the
     * band reaches 1 px above and below it). */
    const near = (id: string) => {
      const el = entry(s.box, id);
      if (el) {
        act(() => FakeIntersectionObserver.near(el));
        return;
      }
      const at = list.findIndex((m) => m.id === id);
      const run = runs(s.box).find((r) => Number(r.dataset.runFrom) <= at && at < Number(r.dataset.runTo))!;
      let offset = 0;
      for (let i = Number(run.dataset.runFrom); i < at; i++) offset += estimateHeight(list[i].message, 750) + (list[i].role === "user" ? 0 : 8);
      vi.spyOn(s.box, "getBoundingClientRect").mockReturnValue({ top: 0, bottom: 2, height: 2 } as DOMRect);
      vi.spyOn(run, "getBoundingClientRect").mockReturnValue({ top: -1 - offset } as DOMRect);
      act(() => FakeIntersectionObserver.near(run));
    };
    return { ...s, near, entries: list };
  }
  /** Lets the first frame pass and the end of the list be drawn. */
  function afterFirstFrame() {
    act(() => vi.advanceTimersToNextFrame());
    act(() => vi.advanceTimersByTime(40));
  }

  afterEach(() => {
    vi.unstubAllGlobals();
    FakeIntersectionObserver.all = [];
  });

  it("draws the first view at once, the end after the first frame, and keeps room for the rest", () => {
    const { box, entries } = open(100);
    expect(drawn(box, "u0")).toBe(true);
    expect(drawn(box, "m9")).toBe(true);
    expect(drawn(box, "u10")).toBe(false);
    // Entries never near the view are one block of their summed room, no text.
    const [run] = runs(box);
    expect(runs(box)).toHaveLength(1);
    expect([run.dataset.runFrom, run.dataset.runTo]).toEqual(["10", "99"]);
    expect(run.textContent).toBe("");
    const room = entries.slice(10, 99).reduce((sum, m) => sum + estimateHeight(m.message, 750) + (m.role === "user" ? 0 : 8), 0);
    expect(run.style.height).toBe(`${room}px`);
    // The last entry has a box of its own, its room until drawn.
    expect(drawn(box, "m99")).toBe(false);
    expect(entry(box, "m99").textContent).toBe("");
    afterFirstFrame();
    expect(drawn(box, "m99")).toBe(true);
    expect(drawn(box, "u86")).toBe(true);
    expect(entry(box, "u50")).toBeNull();
    // The list as loaded is unchanged: every entry is there, in order.
    expect(order(box, entries)).toEqual(entries.map((m) => m.id));
  });

  it("shows an entry's plain text as soon as it comes near the view, and keeps it when it leaves", () => {
    const { box, list, near, entries } = open(100);
    afterFirstFrame();
    const before = declaredRoom(box);
    near("u50");
    near("m51");
    // Showing entries of a run leaves the list's room as it was, so nothing
    // around them moves; their neighbours stay in runs.
    expect(declaredRoom(box)).toBe(before);
    expect(order(box, entries)).toEqual(entries.map((m) => m.id));
    expect(entry(box, "m51").textContent).toBe("**reply 51**");
    expect(entry(box, "u50").textContent).toBe("**prompt 50**");
    expect(drawn(box, "u50")).toBe(false);
    expect(entry(box, "m49")).toBeNull();
    expect(entry(box, "u52")).toBeNull();
    act(() => FakeIntersectionObserver.near(entry(box, "u50"), false));
    act(() => vi.advanceTimersByTime(1000));
    expect(entry(box, "u50").textContent).toBe("**prompt 50**");
    // A list opened again starts from the estimated room.
    act(() => list().loadMsgs(long(100)));
    expect(entry(box, "u50")).toBeNull();
  });

  it("looks again at a run near the view on each scroll", () => {
    const { box, near } = open(100);
    afterFirstFrame();
    near("u50");
    // What is left of the run after u50 is near the view (the observer's
    // first report of it), though none of its entries is in the band yet.
    const run = runs(box).find((r) => r.dataset.runFrom === "51")!;
    const rect = vi.spyOn(run, "getBoundingClientRect").mockReturnValue({ top: 5 } as DOMRect);
    act(() => FakeIntersectionObserver.near(run));
    expect(entry(box, "m51")).toBeNull();
    // The view moves on over it, and it stays near: the next frame shows the
    // entry now in the band.
    rect.mockReturnValue({ top: -1 - (46 + 8) } as DOMRect);
    act(() => {
      box.dispatchEvent(new Event("scroll"));
    });
    expect(entry(box, "u52")).toBeNull();
    act(() => vi.advanceTimersToNextFrame());
    expect(entry(box, "u52").textContent).toBe("**prompt 52**");
    expect(entry(box, "m51")).toBeNull();
  });

  it("draws entries that come near the view once the list rests; a scroll postpones it", () => {
    const { box, near } = open(100);
    afterFirstFrame();
    near("u50");
    act(() => FakeIntersectionObserver.near(entry(box, "u50")));
    act(() => vi.advanceTimersByTime(100));
    act(() => {
      box.dispatchEvent(new Event("scroll"));
    });
    act(() => vi.advanceTimersByTime(100));
    expect(drawn(box, "u50")).toBe(false);
    act(() => vi.advanceTimersByTime(50));
    expect(drawn(box, "u50")).toBe(true);
    expect(entry(box, "m51")).toBeNull();
  });

  it("does not draw an entry that left the view before the list rested", () => {
    const { box, near } = open(100);
    afterFirstFrame();
    near("u50");
    act(() => FakeIntersectionObserver.near(entry(box, "u50")));
    act(() => FakeIntersectionObserver.near(entry(box, "u50"), false));
    act(() => vi.advanceTimersByTime(1000));
    expect(drawn(box, "u50")).toBe(false);
  });

  it("keeps the entry at the top of the view in place, and a list at its bottom at its bottom", () => {
    const { box, near } = open(100);
    afterFirstFrame();
    for (const id of ["u20", "u30", "u40"]) near(id);
    // Entry u40 shows at the top of the view; drawing u30 above it pushes it down by 50 px.
    const u40Top = () => (drawn(box, "u30") ? 55 : 5);
    vi.spyOn(box, "getBoundingClientRect").mockReturnValue({ top: 0, bottom: 460 } as DOMRect);
    for (const el of box.children) vi.spyOn(el, "getBoundingClientRect").mockReturnValue({ top: -100, bottom: -50 } as DOMRect);
    vi.spyOn(entry(box, "u40"), "getBoundingClientRect").mockImplementation(() => ({ top: u40Top(), bottom: u40Top() + 40 }) as DOMRect);
    box.scrollTop = 1000;
    Object.defineProperty(box, "scrollHeight", { configurable: true, value: 5000 });
    act(() => FakeIntersectionObserver.near(entry(box, "u30")));
    act(() => vi.advanceTimersByTime(150));
    expect(drawn(box, "u30")).toBe(true);
    expect(box.scrollTop).toBe(1050);

    // At the bottom: drawing u20 makes the list 300 px taller.
    box.scrollTop = 5000 - 460;
    Object.defineProperty(box, "scrollHeight", { configurable: true, get: () => (drawn(box, "u20") ? 5300 : 5000) });
    act(() => FakeIntersectionObserver.near(entry(box, "u20")));
    act(() => vi.advanceTimersByTime(150));
    expect(drawn(box, "u20")).toBe(true);
    expect(box.scrollTop).toBe(5300);
  });

  it("keeps the view in place when a plain entry above it is laid out at its real height", () => {
    const FakeResizeObserver = Object.assign(fakeObserver(), { resize: (el: Element) => FakeResizeObserver.report(el, [{ target: el }]) });
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const { box, near } = open(100);
    afterFirstFrame();
    near("u20");
    near("u60");
    vi.spyOn(box, "getBoundingClientRect").mockReturnValue({ top: 0, bottom: 460 } as DOMRect);
    const place = (id: string, top: number) => {
      const el = entry(box, id);
      let height = 46;
      Object.defineProperty(el, "offsetHeight", { configurable: true, get: () => height });
      vi.spyOn(el, "getBoundingClientRect").mockImplementation(() => ({ top, bottom: top + height }) as DOMRect);
      FakeResizeObserver.resize(el); // first report: the estimated room
      return (h: number) => {
        height = h;
        act(() => FakeResizeObserver.resize(el));
      };
    };
    const above = place("u20", -300);
    const below = place("u60", 900);
    box.scrollTop = 1000;
    above(146);
    expect(box.scrollTop).toBe(1100);
    above(126);
    expect(box.scrollTop).toBe(1080);
    below(300);
    expect(box.scrollTop).toBe(1080);
  });

  describe("a scroll to the bottom while entries change height", () => {
    const FakeResizeObserver = Object.assign(fakeObserver(), { resize: (el: Element) => FakeResizeObserver.report(el, [{ target: el }]) });

    /** Opens a long list whose height can grow, with a smooth scroll that
     * lands where the bottom was when it began, and an entry above the view
     * whose height can change. */
    function heading() {
      vi.stubGlobal("ResizeObserver", FakeResizeObserver);
      const s = open(100);
      afterFirstFrame();
      s.near("u20");
      let listHeight = 5000;
      Object.defineProperty(s.box, "scrollHeight", { configurable: true, get: () => listHeight });
      vi.spyOn(s.box, "getBoundingClientRect").mockReturnValue({ top: 0, bottom: 460 } as DOMRect);
      const scrollTo = vi.fn((o: ScrollToOptions) => {
        s.box.scrollTop = (o.top ?? 0) - 460;
        s.box.dispatchEvent(new Event("scroll"));
      });
      s.box.scrollTo = scrollTo as unknown as typeof s.box.scrollTo;
      const el = entry(s.box, "u20");
      let entryHeight = 46;
      Object.defineProperty(el, "offsetHeight", { configurable: true, get: () => entryHeight });
      vi.spyOn(el, "getBoundingClientRect").mockReturnValue({ top: -300, bottom: -254 } as DOMRect);
      FakeResizeObserver.resize(el); // first report: the estimated room
      const grow = (by: number) => {
        entryHeight += by;
        listHeight += by;
        act(() => FakeResizeObserver.resize(el));
      };
      act(() => {
        window.dispatchEvent(new Event("msgbox-scroll-to-bottom"));
      });
      act(() => vi.advanceTimersByTime(200));
      expect(scrollTo).toHaveBeenCalledTimes(1);
      expect(s.box.scrollTop).toBe(4540);
      return { ...s, scrollTo, grow };
    }

    it("leaves the position alone meanwhile and goes on to the new bottom once the list rests", () => {
      const { box, scrollTo, grow } = heading();
      grow(300);
      expect(box.scrollTop).toBe(4540);
      act(() => vi.advanceTimersByTime(119));
      expect(scrollTo).toHaveBeenCalledTimes(1);
      act(() => vi.advanceTimersByTime(1));
      expect(scrollTo).toHaveBeenLastCalledWith({ top: 5300, behavior: "smooth" });
      expect(box.scrollTop).toBe(4840);
      // At the bottom and at rest: done, and the view is kept in place again.
      act(() => vi.advanceTimersByTime(1000));
      expect(scrollTo).toHaveBeenCalledTimes(2);
      grow(50);
      expect(box.scrollTop).toBe(4890);
    });

    it.each(["wheel", "mousedown", "keydown"])("gives way to the user's own scrolling (%s)", (input) => {
      const { box, scrollTo, grow } = heading();
      if (input === "keydown") window.dispatchEvent(new KeyboardEvent("keydown", { key: "PageUp" }));
      else box.dispatchEvent(new Event(input));
      grow(300);
      act(() => vi.advanceTimersByTime(1000));
      expect(scrollTo).toHaveBeenCalledTimes(1);
      // The view is kept in place as usual.
      expect(box.scrollTop).toBe(4840);
    });
  });

  it("streams a reply after a long conversation without touching its runs", () => {
    const { box, list, entries } = open(100);
    afterFirstFrame();
    const run = runs(box)[0];
    act(() => list().addMsg(user("new", "**fresh**")));
    act(() => list().addReply("new", model("r", "**so")));
    act(() => list().appendReply(model("r", " far**", { finished: true })));
    act(() => vi.advanceTimersToNextFrame());
    expect(drawn(box, "new")).toBe(true);
    expect(entry(box, "r").querySelector("strong")?.textContent).toBe("so far");
    expect(runs(box)[0]).toBe(run);
    expect(order(box, [...entries, user("new"), model("r")])).toEqual([...entries.map((m) => m.id), "new", "r"]);
  });

  it("reveals a message found far up the list: it gets a box of its own and is scrolled to", () => {
    const scrolled: string[] = [];
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute("data-key") ?? "");
    };
    try {
      const { box, list } = open(100);
      act(() => {
        window.dispatchEvent(new CustomEvent("msgbox-reveal-message", { detail: "m51" }));
      });
      act(() => list().loadMsgs(long(100)));
      expect(scrolled).toEqual(["m51"]);
      expect(entry(box, "m51").textContent).toBe("**reply 51**");
      expect(box.querySelector("[data-revealed]")?.getAttribute("data-key")).toBe("m51");
      expect(entry(box, "u50")).toBeNull();
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });

  it("draws new entries and short lists whole", () => {
    const { list, box } = open(100);
    act(() => list().addMsg(user("new", "**fresh**")));
    expect(drawn(box, "new")).toBe(true);
    act(() => list().reset());
    act(() => list().loadMsgs(long(20)));
    expect(box.querySelectorAll("[data-deferred]")).toHaveLength(0);
    expect(runs(box)).toHaveLength(0);
  });
});

describe("revealing a message found by the search", () => {
  it("scrolls to the entry once its session is loaded, highlights it briefly, and ignores unknown ids", () => {
    vi.useFakeTimers();
    const scrolled: string[] = [];
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute("data-key") ?? "");
    };
    try {
      const { list, box } = setup();
      act(() => {
        window.dispatchEvent(new CustomEvent("msgbox-reveal-message", { detail: "m7" }));
      });
      expect(scrolled).toEqual([]); // not there yet
      const history: DisplayMessage[] = [];
      for (let i = 0; i < 60; i++) history.push(i % 2 === 0 ? user(`m${i}`, `question ${i}`) : model(`m${i}`, `answer ${i}`, { finished: true }));
      act(() => list().loadMsgs(history));
      expect(scrolled).toEqual(["m7"]);
      expect(box.querySelector("[data-revealed]")?.getAttribute("data-key")).toBe("m7");
      act(() => vi.advanceTimersByTime(REVEAL_FLASH_MS));
      expect(box.querySelector("[data-revealed]")).toBeNull();

      // Once revealed, later changes do not scroll again; an id not in the list waits.
      act(() => list().addMsg(user("m60")));
      act(() => {
        window.dispatchEvent(new CustomEvent("msgbox-reveal-message", { detail: "elsewhere" }));
      });
      act(() => list().addMsg(user("m61")));
      expect(scrolled).toEqual(["m7"]);
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });
});
