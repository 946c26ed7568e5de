import { createRef } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import type { GeminiMessageRecord, Message } from "@/bridge/types";
import { canConfirmInstruction } from "@/features/chat/useInstructionEditor";
import { storedPromptId } from "@/features/chat/branching";
import { ChatPanel, type ChatPanelHandle } from "./ChatPanel";

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge();
});

async function setup(platform = "linux") {
  fake.platform = platform;
  const ref = createRef<ChatPanelHandle>();
  const updateSessionPrompt = vi.fn();
  await act(async () => {
    render(<ChatPanel ref={ref} updateSessionPrompt={updateSessionPrompt} />);
  });
  const list = screen.getByTestId("message-list");
  return { ref, panel: () => ref.current!, updateSessionPrompt, list };
}

/** Streamed pieces are drawn with the next frame: lets it come. */
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

const piece = (message: string, extra: Partial<Message> = {}): Message => ({
  role: "model",
  message,
  isError: false,
  errInfo: "",
  id: "m-1",
  finished: false,
  ...extra,
});

/** Types a prompt into the composer and sends it with Enter. */
function sendPrompt(text: string) {
  const area = screen.getByTestId("composer-input");
  fireEvent.change(area, { target: { value: text } });
  fireEvent.keyDown(area, { key: "Enter", keyCode: 13 });
}

/** The entries on screen, in order, as role and text. */
function entries(list: HTMLElement): string[] {
  return [...list.querySelectorAll("[data-role]")].map(
    (e) => `${e.getAttribute("data-role")}:${e.querySelector(".kestrel-prose, .whitespace-pre-wrap")?.textContent ?? ""}`,
  );
}

const record = (role: string, msg: string, uuid: string): GeminiMessageRecord => ({
  ID: 1,
  Time: 1,
  Role: role,
  Message: msg,
  IsError: false,
  ErrInfo: "",
  Uuid: "s",
  MsgUUID: uuid,
  HasExtFiles: false,
  ResponseIsError: false,
  Finished: true,
  files: null,
});

describe("ChatPanel events", () => {
  it("holds exactly one handler per event, dropping others first", async () => {
    await setup();
    const order = fake.calls.filter((c) => c.method === "EventsOff" || c.method === "EventsOnMultiple").map((c) => `${c.method}:${c.args[0]}`);
    expect(order.indexOf("EventsOff:chat-message")).toBeLessThan(order.indexOf("EventsOnMultiple:chat-message"));
    expect(fake.handlerCount("chat-message")).toBe(1);
    expect(fake.handlerCount("chat-change-model")).toBe(1);
    expect(fake.callsOf("EventsOnMultiple").every((args) => args[2] === -1)).toBe(true);
  });

  it("applies add and append, and ignores other actions", async () => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    act(() => fake.emit("chat-message", { action: "add", message: piece("Hel") }));
    act(() => fake.emit("chat-message", { action: "append", message: piece("lo") }));
    act(() => fake.emit("chat-message", { action: "replace", message: piece("XX") }));
    act(() => fake.emit("chat-message", { action: "append", message: piece("", { finished: true }) }));
    await nextFrame();
    expect(list.querySelectorAll("[data-role=model]")).toHaveLength(1);
    expect(list.querySelector("[data-role=model] p")!.textContent).toBe("Hello");
  });

  it("shows the model from chat-change-model", async () => {
    await setup();
    act(() => fake.emit("chat-change-model", "gemini-2.5-pro"));
    expect(screen.getByTestId("model-box").textContent).toContain("gemini-2.5-pro");
  });
});

describe("ChatPanel send", () => {
  it("calls SendMessageStream first, then adds the prompt with a fresh UUID", async () => {
    const { list } = await setup();
    let entriesAtCall = -1;
    fake.respond("SendMessageStream", () => {
      entriesAtCall = list.querySelectorAll("[data-role]").length;
      return new Promise(() => {});
    });
    const area = screen.getByTestId("composer-input");
    fireEvent.change(area, { target: { value: "hello" } });
    fireEvent.keyDown(area, { key: "Enter", keyCode: 13 });
    expect(fake.callsOf("SendMessageStream")).toEqual([["hello"]]);
    expect(entriesAtCall).toBe(0);
    expect(list.querySelector("[data-role=user]")!.textContent).toBe("hello");
    expect(screen.getByTestId("loading")).toBeInTheDocument();
  });
});

describe("ChatPanel refused prompt", () => {
  const area = () => screen.getByTestId("composer-input") as HTMLTextAreaElement;
  const chips = () => screen.getByTestId("chips").querySelectorAll("button");

  it("puts a prompt the engine refused back into an empty composer, with the files that can still be attached", async () => {
    const { list } = await setup();
    const png = { path: "/home/u/a.png", fileType: "img" };
    const gone = { path: "/home/u/gone.txt", fileType: "doc" };
    for (const info of [png, gone]) {
      fake.respond("ChooseFile", () => info);
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Attach" })));
    }
    fake.reject("SendMessageStream", "/home/u/gone.txt changed since it was attached: no such file");
    fake.respond("AttachFiles", () => [png]);
    await act(async () => sendPrompt("look at these"));
    await waitFor(() => expect(area().value).toBe("look at these"));
    expect(fake.callsOf("AttachFiles")).toEqual([[["/home/u/a.png", "/home/u/gone.txt"]]]);
    await waitFor(() => expect(chips()).toHaveLength(1));
    expect(chips()[0].getAttribute("aria-label")).toContain("a.png");
    expect(entries(list).map((e) => e.replace(/\s+/g, " "))).toEqual(["user: look at these"]);

    // Something typed meanwhile is never replaced.
    let refuse: () => void = () => {};
    fake.respond("SendMessageStream", () => new Promise<void>((_, reject) => (refuse = () => reject("changed"))));
    await act(async () => sendPrompt("second"));
    fireEvent.change(area(), { target: { value: "a new draft" } });
    await act(async () => refuse());
    expect(area().value).toBe("a new draft");
    expect(fake.callsOf("AttachFiles")).toHaveLength(1);
  });
});

describe("ChatPanel stop", () => {
  it("shows the stop button while a sent prompt's exchange runs, and it calls StopMessageStream", async () => {
    await setup();
    let finish: () => void = () => {};
    fake.respond("SendMessageStream", () => new Promise<void>((resolve) => (finish = resolve)));
    expect(screen.queryByRole("button", { name: "停止" })).toBeNull();
    act(() => sendPrompt("q"));
    fireEvent.click(screen.getByRole("button", { name: "停止" }));
    expect(fake.callsOf("StopMessageStream")).toEqual([[]]);
    await act(async () => finish());
    expect(screen.queryByRole("button", { name: "停止" })).toBeNull();
    expect(screen.getByRole("button", { name: "发送" })).toBeInTheDocument();
  });

  it("stays a stop button until the last of two queued exchanges ends, also when one is rejected", async () => {
    await setup();
    const settle: Array<(ok: boolean) => void> = [];
    fake.respond("SendMessageStream", () => new Promise<void>((resolve, reject) => settle.push((ok) => (ok ? resolve() : reject("x")))));
    act(() => sendPrompt("one"));
    act(() => sendPrompt("two"));
    await act(async () => settle[0](false));
    expect(screen.getByRole("button", { name: "停止" })).toBeInTheDocument();
    await act(async () => settle[1](true));
    expect(screen.queryByRole("button", { name: "停止" })).toBeNull();
  });
});

describe("ChatPanel regenerate", () => {
  async function loaded() {
    const ctx = await setup();
    fake.respond("GetHistoryMessageRecord", () => [
      record("user", "q1", "u1"),
      record("model", "a1", "m1"),
      record("user", "q2", "u2"),
      record("model", "old reply", "m2"),
    ]);
    await act(async () => ctx.panel().loadHistorySession("s"));
    await waitFor(() => expect(entries(ctx.list)).toHaveLength(4));
    return ctx;
  }

  it("is offered under the last reply only, and the new reply takes the old one's place", async () => {
    const { list } = await loaded();
    let finish: () => void = () => {};
    fake.respond("RegenerateLastReply", () => new Promise<void>((resolve) => (finish = resolve)));
    const buttons = screen.getAllByRole("button", { name: "重新生成" });
    expect(buttons).toHaveLength(1);
    expect(list.querySelectorAll("[data-role=model]")[1]).toContainElement(buttons[0]);
    fireEvent.click(buttons[0]);
    expect(fake.callsOf("RegenerateLastReply")).toEqual([[]]);
    expect(screen.queryByRole("button", { name: "重新生成" })).toBeNull();
    expect(screen.getByRole("button", { name: "停止" })).toBeInTheDocument();
    act(() => fake.emit("chat-message", { action: "add", message: piece("new ", { id: "m3" }) }));
    act(() => fake.emit("chat-message", { action: "append", message: piece("reply", { id: "m3" }) }));
    act(() => fake.emit("chat-message", { action: "append", message: piece("", { id: "m3", finished: true }) }));
    await act(async () => finish());
    await nextFrame();
    expect(entries(list)).toEqual(["user:q1", "model:a1", "user:q2", "model:new reply"]);
    expect(screen.getAllByRole("button", { name: "重新生成" })).toHaveLength(1);
  });

  it("a refused call leaves the old reply and offers the button again", async () => {
    const { list } = await loaded();
    fake.reject("RegenerateLastReply", "a reply is streaming");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "重新生成" })));
    expect(entries(list)).toEqual(["user:q1", "model:a1", "user:q2", "model:old reply"]);
    await waitFor(() => expect(screen.getByRole("button", { name: "重新生成" })).toBeInTheDocument());
    // A later prompt's reply goes after its prompt, not in the old reply's place.
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q3"));
    act(() => fake.emit("chat-message", { action: "add", message: piece("a3", { id: "m4" }) }));
    expect(entries(list)).toEqual(["user:q1", "model:a1", "user:q2", "model:old reply", "user:q3", "model:a3"]);
  });
});

describe("ChatPanel branch", () => {
  it("branches at a message: the copy is titled with the suffix and opened", async () => {
    const { panel, list } = await setup();
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q1", "u1"), record("model", "a1", "m1"), record("user", "q2", "u2")]);
    act(() => panel().setSessionID("s1"));
    await act(async () => panel().loadHistorySession("s1"));
    await waitFor(() => expect(entries(list)).toHaveLength(3));
    const buttons = screen.getAllByRole("button", { name: "从此处分支" });
    expect(buttons).toHaveLength(3);
    fake.respond("BranchSession", () => "b1");
    fake.respond("ListAllSessions", () => [{ uuid: "s1", sessionName: "Trip" }]);
    const original = [record("user", "q1", "u1"), record("model", "a1", "m1"), record("user", "q2", "u2")];
    const copy = [record("user", "q1", "x1"), record("model", "a1", "x2")];
    fake.respond("GetHistoryMessageRecord", (uuid) => (uuid === "s1" ? original : copy));
    await act(async () => fireEvent.click(buttons[1]));
    await waitFor(() => expect(entries(list)).toEqual(["user:q1", "model:a1"]));
    expect(fake.callsOf("BranchSession")).toEqual([["s1", "m1", true]]);
    expect(fake.callsOf("UpdateSessionTitle")).toEqual([["b1", "Trip（分支）"]]);
    expect(fake.callsOf("LoadSavedSession").at(-1)).toEqual(["b1"]);
  });

  it("a prompt sent from the page branches at its stored record", async () => {
    const { panel, list } = await setup();
    act(() => panel().setSessionID("s1"));
    sendPrompt("hello");
    await act(async () => {
      fake.emit("chat-message", { action: "add", message: piece("hi", { id: "r1", finished: true }) });
    });
    await waitFor(() => expect(entries(list)).toEqual(["user:hello", "model:hi"]));
    fake.respond("GetHistoryMessageRecord", () => [record("user", "hello", "stored-1"), record("model", "hi", "r1")]);
    fake.respond("BranchSession", () => "b1");
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "从此处分支" })[0]));
    await waitFor(() => expect(fake.callsOf("BranchSession")).toEqual([["s1", "stored-1", true]]));
  });

  it("a refused branch leaves the conversation on screen", async () => {
    const { panel, list } = await setup();
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q1", "u1"), record("model", "a1", "m1")]);
    await act(async () => panel().loadHistorySession("s1"));
    await waitFor(() => expect(entries(list)).toHaveLength(2));
    fake.reject("BranchSession", "record not found");
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "从此处分支" })[0]));
    expect(entries(list)).toEqual(["user:q1", "model:a1"]);
    expect(fake.callsOf("UpdateSessionTitle")).toEqual([]);
  });
});

describe("ChatPanel editing a prompt", () => {
  const png = { path: "/home/u/a.png", fileType: "img" };
  const source = [
    record("user", "q1", "u1"),
    record("model", "a1", "m1"),
    { ...record("user", "q2", "u2"), HasExtFiles: true, files: [png] },
    record("model", "a2", "m2"),
    record("user", "q3", "u3"),
    record("model", "a3", "m3"),
  ];

  /** A stored session s1 "Trip" with three exchanges, the second prompt with a file. */
  async function threeExchanges() {
    const shown = await setup();
    fake.respond("GetHistoryMessageRecord", () => source);
    fake.respond("ListAllSessions", () => [{ uuid: "s1", sessionName: "Trip" }]);
    act(() => shown.panel().setSessionID("s1"));
    await act(async () => shown.panel().loadHistorySession("s1"));
    await waitFor(() => expect(entries(shown.list)).toHaveLength(6));
    return shown;
  }

  const editButtons = () => screen.getAllByRole("button", { name: "编辑" });
  const area = () => screen.getByTestId("composer-input") as HTMLTextAreaElement;

  it("sends the edited prompt into a branch holding what came before it", async () => {
    const { list } = await threeExchanges();
    expect(editButtons()).toHaveLength(3);
    fake.respond("AttachFiles", (paths) => (paths as string[]).map((path) => ({ path, fileType: "img" })));
    await act(async () => fireEvent.click(editButtons()[1]));
    expect(area().value).toBe("q2");
    expect(screen.getByTestId("editing-mark")).toBeInTheDocument();
    expect(fake.callsOf("AttachFiles")).toEqual([[["/home/u/a.png"]]]);

    fake.respond("BranchSession", () => "b1");
    fake.respond("GetHistoryMessageRecord", (uuid) => (uuid === "b1" ? [record("user", "q1", "x1"), record("model", "a1", "x2")] : source));
    fireEvent.change(area(), { target: { value: "q2 again" } });
    await act(async () => fireEvent.keyDown(area(), { key: "Enter", keyCode: 13 }));

    await waitFor(() => expect(fake.callsOf("SendMessageStream")).toEqual([["q2 again"]]));
    expect(fake.callsOf("BranchSession")).toEqual([["s1", "u2", false]]);
    expect(fake.callsOf("UpdateSessionTitle")).toEqual([["b1", "Trip（分支）"]]);
    expect(fake.callsOf("LoadSavedSession").at(-1)).toEqual(["b1"]);
    // The new prompt is drawn with the file it carries (its image first).
    expect(entries(list).map((e) => e.replace(/\s+/g, " "))).toEqual(["user:q1", "model:a1", "user: q2 again"]);
    expect(within(list).getByTestId("attachments").textContent).toContain("a.png");
    expect(screen.queryByTestId("editing-mark")).toBeNull();
    expect(fake.callsOf("DeleteFile")).toEqual([]);
  });

  it("a prompt sent from the page is found in the store by the reply after it", async () => {
    const { panel, list } = await setup();
    act(() => panel().setSessionID("s1"));
    sendPrompt("hello");
    await act(async () => {
      fake.emit("chat-message", { action: "add", message: piece("hi", { id: "r1", finished: true }) });
    });
    await waitFor(() => expect(entries(list)).toEqual(["user:hello", "model:hi"]));
    await waitFor(() => expect(editButtons()).toHaveLength(1));
    await act(async () => fireEvent.click(editButtons()[0]));
    fake.respond("GetHistoryMessageRecord", () => [record("user", "hello", "stored-1"), record("model", "hi", "r1")]);
    fake.respond("BranchSession", () => "b1");
    await act(async () => fireEvent.keyDown(area(), { key: "Enter", keyCode: 13 }));
    await waitFor(() => expect(fake.callsOf("BranchSession")).toEqual([["s1", "stored-1", false]]));
  });

  it("Escape or cancel leaves editing with the composer emptied and its files dropped", async () => {
    await threeExchanges();
    fake.respond("AttachFiles", () => [png]);
    for (const leave of [
      () => fireEvent.keyDown(area(), { key: "Escape", keyCode: 27 }),
      () => fireEvent.click(screen.getByRole("button", { name: "取消" })),
    ]) {
      await act(async () => fireEvent.click(editButtons()[1]));
      await waitFor(() => expect(screen.getByTestId("chips").querySelectorAll("button")).toHaveLength(1));
      act(() => void leave());
      expect(screen.queryByTestId("editing-mark")).toBeNull();
      expect(area().value).toBe("");
      expect(fake.callsOf("DeleteFile").at(-1)).toEqual(["/home/u/a.png"]);
    }
    expect(fake.callsOf("StopMessageStream")).toEqual([]);
    expect(fake.callsOf("BranchSession")).toEqual([]);
  });

  it("a branch that cannot be made puts the prompt back, still editing", async () => {
    const { list } = await threeExchanges();
    await act(async () => fireEvent.click(editButtons()[2]));
    fake.reject("BranchSession", "record not found");
    fireEvent.change(area(), { target: { value: "q3 again" } });
    await act(async () => fireEvent.keyDown(area(), { key: "Enter", keyCode: 13 }));
    await waitFor(() => expect(area().value).toBe("q3 again"));
    expect(screen.getByTestId("editing-mark")).toBeInTheDocument();
    expect(entries(list)).toHaveLength(6);
    expect(fake.callsOf("SendMessageStream")).toEqual([]);
  });

  it("no edit button while a reply is on its way", async () => {
    await threeExchanges();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    sendPrompt("q4");
    await waitFor(() => expect(screen.queryAllByRole("button", { name: "编辑" })).toHaveLength(0));
  });

  it.each([
    ["a prompt drawn from the store keeps its id", "u2", undefined, "u2"],
    ["a page-made id resolves to the user record before its reply", "page-1", "m2", "u2"],
    ["no reply after it: not found", "page-1", undefined, undefined],
    ["the entry after it is not preceded by a user record", "page-1", "m1", undefined],
  ])("storedPromptId: %s", (_n, promptId, replyId, expected) => {
    const records = [record("model", "a0", "m1"), record("user", "q2", "u2"), record("model", "a2", "m2")];
    expect(storedPromptId(records, promptId, replyId)).toBe(expected);
  });
});

describe("ChatPanel model selector", () => {
  it("reads Gemini with no model, and setModelIfNotModelSelected leaves a chosen model alone", async () => {
    const { panel } = await setup();
    const box = screen.getByTestId("model-box");
    expect(box.textContent).toBe("模型: Gemini");
    act(() => panel().setModelIfNotModelSelected("first"));
    act(() => panel().setModelIfNotModelSelected("second"));
    expect(box.textContent).toBe("模型: first");
    act(() => panel().setModel("third"));
    expect(box.textContent).toBe("模型: third");
  });

  it.each([
    ["resolves: the model changes", false, "模型: gemini-b"],
    ["is rejected: the model stays", true, "模型: gemini-a"],
  ])("when ChangeModelKeepSession %s", async (_n, rejects, shown) => {
    const { panel } = await setup();
    act(() => {
      panel().setModel("gemini-a");
      panel().setModels(["gemini-a", "gemini-b"]);
    });
    if (rejects) fake.reject("ChangeModelKeepSession", "client is nil");
    const trigger = screen.getByRole("button", { name: "模型" });
    fireEvent.pointerDown(trigger, { button: 0, pointerType: "mouse" });
    const item = await screen.findByRole("menuitemradio", { name: "gemini-b" });
    await act(async () => {
      fireEvent.click(item);
    });
    expect(fake.callsOf("ChangeModelKeepSession")).toEqual([["gemini-b"]]);
    expect(screen.getByTestId("model-box").textContent).toBe(shown);
  });
});

describe("ChatPanel reply notices", () => {
  const extra = (kind: string, data: unknown, id = "m-1") => act(() => fake.emit("chat-message-extra", { id, kind, data }));

  it("a new try is noted while the reply is awaited and gone once it is drawn", async () => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    sendPrompt("hi");
    extra("retry", { attempt: 1, of: 3, delayMs: 1000 });
    extra("retry", { attempt: 2, of: 3, delayMs: 2000 });
    await nextFrame();
    expect(within(list).getByTestId("reply-retrying").textContent).toBe("正在重试（2/3）");
    act(() => fake.emit("chat-message", { action: "add", message: piece("Hello") }));
    await nextFrame();
    expect(within(list).queryByTestId("reply-retrying")).toBeNull();
  });

  it("a quota refusal shows its text and delay, and retry sends the prompt again", async () => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => Promise.resolve());
    sendPrompt("hi [[quota]]");
    extra("quota", { message: "You exceeded your current quota.", retryDelay: "21.2s" });
    act(() =>
      fake.emit("chat-message", { action: "add", message: piece("", { isError: true, errInfo: "client error. Code: 429", finished: true }) }),
    );
    await nextFrame();
    const notice = within(list).getByTestId("quota-notice");
    expect(notice.textContent).toContain("You exceeded your current quota.");
    expect(notice.textContent).toContain("22 秒后可重试");
    await act(async () => {
      fireEvent.click(within(notice).getByRole("button", { name: "重试" }));
    });
    expect(fake.callsOf("SendMessageStream")).toEqual([["hi [[quota]]"], ["hi [[quota]]"]]);
  });

  it("a model no longer served is named with a switch; only the click changes the model", async () => {
    fake.respond("SendMessageStream", () => Promise.resolve());
    const defaultModelChosen = vi.fn();
    const ref = createRef<ChatPanelHandle>();
    await act(async () => {
      render(<ChatPanel ref={ref} updateSessionPrompt={vi.fn()} defaultModelChosen={defaultModelChosen} />);
    });
    const list = screen.getByTestId("message-list");
    act(() => ref.current!.setModel("gemini-2.0-flash"));
    sendPrompt("hi");
    extra("model-unavailable", { model: "gemini-2.0-flash" });
    act(() =>
      fake.emit("chat-message", { action: "add", message: piece("", { isError: true, errInfo: "client error. Code: 404", finished: true }) }),
    );
    await nextFrame();
    const notice = within(list).getByTestId("model-unavailable");
    expect(notice.textContent).toContain("gemini-2.0-flash 已不再可用");
    expect(fake.callsOf("ChangeModelKeepSession")).toEqual([]);
    await act(async () => {
      fireEvent.click(within(notice).getByRole("button", { name: "切换到 gemini-flash-latest" }));
    });
    expect(fake.callsOf("ChangeModelKeepSession")).toEqual([["gemini-flash-latest"]]);
    expect(defaultModelChosen).toHaveBeenCalledWith("gemini-2.0-flash");
    expect(screen.getByTestId("model-box").textContent).toBe("模型: gemini-flash-latest");
  });

  it.each([
    ["a model missing from the list is told", "gemini-2.0-flash", ["gemini-flash-latest"], true],
    ["a model in the list is not", "gemini-flash-latest", ["gemini-flash-latest"], false],
    ["nor before any list arrived", "gemini-2.0-flash", [], false],
  ])("%s", async (_name, model, models, told) => {
    const { panel } = await setup();
    act(() => {
      panel().setModel(model);
      panel().setModels(models);
    });
    expect(screen.queryByTestId("model-missing") !== null).toBe(told);
  });

  it("the finish message, citations with their licence and the answering model are shown", async () => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    sendPrompt("hi");
    act(() => fake.emit("chat-message", { action: "add", message: piece("The fox.") }));
    extra("citations", [
      { uri: "https://example.com/a", title: "", license: "CC-BY-4.0" },
      { uri: "https://example.com/b", title: "B", license: "" },
    ]);
    extra("finish-message", "Too close to a source.");
    extra("model-version", "gemini-3.8-flash");
    extra("usage", { promptTokenCount: 10, candidatesTokenCount: 2, thoughtsTokenCount: 5, totalTokenCount: 17, cachedContentTokenCount: 8 });
    act(() => fake.emit("chat-message", { action: "append", message: piece("", { errInfo: "reply ended: RECITATION", finished: true }) }));
    await nextFrame();
    expect(within(list).getByTestId("reply-notice").textContent).toContain("RECITATION");
    expect(within(list).getByTestId("finish-message").textContent).toBe("— Too close to a source.");
    const items = [...within(list).getByTestId("citations").querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual(["https://example.com/a(许可：CC-BY-4.0)", "B"]);
    expect(within(list).getByTestId("model-version").getAttribute("aria-label")).toBe("由 gemini-3.8-flash 回答");
    expect(within(list).getByTestId("token-usage").getAttribute("aria-label")).toContain("缓存 8");
  });
});

describe("ChatPanel sessions", () => {
  it("loads a stored session and switches the tools off", async () => {
    const { panel, list } = await setup();
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q", "u1"), record("model", "answer", "m1")]);
    await act(async () => panel().loadHistorySession("s-1"));
    expect(fake.callsOf("LoadSavedSession")).toEqual([["s-1"]]);
    expect(fake.callsOf("GetHistoryMessageRecord")).toEqual([["s-1"]]);
    expect(list.textContent).toContain("answer");
    expect(fake.callsOf("EnableGoogleSearch")).toEqual([[false]]);
  });

  it.each(["LoadSavedSession", "GetHistoryMessageRecord"])("keeps the conversation when %s is refused", async (method) => {
    const { panel, list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    act(() => fake.emit("chat-message", { action: "add", message: piece("still here") }));
    fake.reject(method, "record not found");
    await act(async () => panel().loadHistorySession("gone"));
    expect(list.textContent).toContain("still here");
    expect(fake.callsOf("EnableGoogleSearch")).toEqual([]);
  });

  it("createNewSession empties the list and switches the tools off", async () => {
    const { panel, list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    act(() => fake.emit("chat-message", { action: "add", message: piece("old") }));
    act(() => panel().createNewSession());
    expect(list.querySelectorAll("[data-role]")).toHaveLength(0);
    expect(fake.callsOf("EnableCodeExec")).toEqual([[false]]);
  });
});

describe("ChatPanel pasted text", () => {
  it("a pasted-text chip stays through session changes and is sent and shown whole", async () => {
    const { panel, list } = await setup();
    const text = "pasted\n" + "x".repeat(40_000);
    const area = screen.getByTestId("composer-input");
    fireEvent.paste(area, { clipboardData: { getData: () => text } });
    fireEvent.change(area, { target: { value: "typed" } });
    act(() => panel().createNewSession());
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q", "u1")]);
    await act(async () => panel().loadHistorySession("s-1"));
    expect(screen.getAllByTestId("pasted-chip")).toHaveLength(1);
    expect(panel().composerEmpty()).toBe(false);
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    fireEvent.keyDown(area, { key: "Enter", keyCode: 13 });
    // Compared as booleans: a failure would otherwise print 40 KB.
    expect(fake.callsOf("SendMessageStream").map(([t]) => t === "typed\n\n" + text)).toEqual([true]);
    // The entry is drawn as Markdown: the blank line parts two paragraphs.
    const shown = entries(list).at(-1) ?? "";
    expect(shown.startsWith("user:typed") && shown.endsWith("pasted\n" + "x".repeat(40_000))).toBe(true);
    expect(screen.queryAllByTestId("pasted-chip")).toHaveLength(0);
  });
});

describe("ChatPanel replies stay in their conversation", () => {
  const add = (id: string, text: string) => act(() => fake.emit("chat-message", { action: "add", message: piece(text, { id }) }));
  const append = (id: string, text: string, extra: Partial<Message> = {}) =>
    act(() => fake.emit("chat-message", { action: "append", message: piece(text, { id, ...extra }) }));

  it.each<[string, (s: { panel: () => ChatPanelHandle }) => Promise<void> | void, string[]]>([
    ["a new session is started", ({ panel }) => act(() => panel().createNewSession()), []],
    [
      "another session is opened",
      async ({ panel }) => {
        fake.respond("GetHistoryMessageRecord", () => [record("user", "old q", "u9"), record("model", "old a", "m9")]);
        await act(async () => panel().loadHistorySession("other"));
      },
      ["user:old q", "model:old a"],
    ],
  ])("the rest of a reply is dropped when %s mid-reply", async (_n, leave, shown) => {
    const { list, panel } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("first"));
    add("r1", "Hel");
    await leave({ panel });
    append("r1", "lo");
    append("r1", "", { finished: true });
    expect(entries(list)).toEqual(shown);
    expect(screen.queryByTestId("loading")).toBeNull();
    // A prompt sent there gets its own reply.
    act(() => sendPrompt("second"));
    add("r2", "fresh");
    expect(entries(list)).toEqual([...shown, "user:second", "model:fresh"]);
  });

  it("drops a reply that starts after its session was left", async () => {
    const { list, panel } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("first"));
    act(() => panel().createNewSession());
    act(() => sendPrompt("second"));
    // The engine answers the first prompt first.
    add("r1", "for first");
    append("r1", "", { finished: true });
    add("r2", "for second");
    expect(entries(list)).toEqual(["user:second", "model:for second"]);
  });

  it.each([
    ["after the first reply has started", true],
    ["before the first reply has started", false],
  ])("a second prompt sent mid-reply %s is drawn as its own entry", async (_n, started) => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("one"));
    if (started) add("r1", "A");
    act(() => sendPrompt("two"));
    if (!started) add("r1", "A");
    append("r1", "B");
    expect(screen.getByTestId("loading")).toBeInTheDocument();
    append("r1", "", { finished: true });
    add("r2", "C");
    append("r2", "", { finished: true });
    expect(entries(list)).toEqual(["user:one", "model:AB", "user:two", "model:C"]);
    expect(screen.queryByTestId("loading")).toBeNull();
    expect([...list.querySelectorAll("[data-role=model] button")].filter((b) => b.textContent === "复制")).toHaveLength(2);
  });

  it("a prompt whose call is refused waits no more: the next reply goes to the next prompt", async () => {
    const { list } = await setup();
    fake.reject("SendMessageStream", "client is nil");
    await act(async () => sendPrompt("refused"));
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("answered"));
    add("r2", "reply");
    expect(entries(list)).toEqual(["user:refused", "user:answered", "model:reply"]);
  });
});

describe("ChatPanel reply notes", () => {
  it.each([
    ["cut short by the model", false, "reply ended: SAFETY", "回复已结束：SAFETY"],
    ["not stored", true, "not saved: disk I/O error", "未保存：disk I/O error（已保留，有可用空间后立即写入）"],
  ])("a streamed reply %s keeps its text and shows the note under it", async (_n, isError, errInfo, note) => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    act(() => fake.emit("chat-message", { action: "add", message: piece("Partial ") }));
    act(() => fake.emit("chat-message", { action: "append", message: piece("answer") }));
    act(() => fake.emit("chat-message", { action: "append", message: piece("", { finished: true, isError, errInfo }) }));
    await nextFrame();
    const reply = list.querySelector("[data-role=model]") as HTMLElement;
    expect(reply.querySelector(".kestrel-prose")!.textContent).toBe("Partial answer");
    expect(within(reply).getByTestId("reply-notice").textContent).toBe(note);
  });

  it("a stored reply that was cut short shows the note when its session is reopened", async () => {
    const { panel, list } = await setup();
    const cut = { ...record("model", "stopped here", "m1"), IsError: false, ErrInfo: "reply ended: output token limit reached", Finished: true };
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q", "u1"), cut]);
    await act(async () => panel().loadHistorySession("s-1"));
    const reply = list.querySelector("[data-role=model]") as HTMLElement;
    expect(reply.querySelector(".kestrel-prose")!.textContent).toBe("stopped here");
    expect(within(reply).getByTestId("reply-notice").textContent).toBe("回复已结束：output token limit reached");
  });
});

describe("ChatPanel session loads", () => {
  function deferred<T>() {
    let resolve!: (v: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
  }

  it("shows the session asked for last when answers come out of order", async () => {
    const { panel, list } = await setup();
    const answers = new Map([
      ["a", deferred<GeminiMessageRecord[]>()],
      ["b", deferred<GeminiMessageRecord[]>()],
    ]);
    fake.respond("GetHistoryMessageRecord", (uuid) => answers.get(uuid as string)!.promise);
    await act(async () => panel().loadHistorySession("a"));
    await act(async () => panel().loadHistorySession("b"));
    await act(async () => answers.get("b")!.resolve([record("user", "from b", "ub")]));
    await act(async () => answers.get("a")!.resolve([record("user", "from a", "ua")]));
    expect(entries(list)).toEqual(["user:from b"]);
  });

  it("asks the engine in order and skips a load superseded before it began", async () => {
    const { panel, list } = await setup();
    const first = deferred<void>();
    fake.respond("LoadSavedSession", (uuid) => (uuid === "a" ? first.promise : undefined));
    fake.respond("GetHistoryMessageRecord", (uuid) => [record("user", `from ${uuid as string}`, `u-${uuid as string}`)]);
    await act(async () => panel().loadHistorySession("a"));
    expect(fake.callsOf("LoadSavedSession")).toEqual([["a"]]);
    // Two more while the engine still loads the first.
    act(() => {
      panel().loadHistorySession("b");
      panel().loadHistorySession("c");
    });
    await act(async () => first.resolve());
    expect(fake.callsOf("LoadSavedSession")).toEqual([["a"], ["c"]]);
    expect(fake.callsOf("GetHistoryMessageRecord")).toEqual([["c"]]);
    expect(entries(list)).toEqual(["user:from c"]);
  });

  it("a new session started while a load is under way keeps the list empty", async () => {
    const { panel, list } = await setup();
    const answer = deferred<GeminiMessageRecord[]>();
    fake.respond("GetHistoryMessageRecord", () => answer.promise);
    await act(async () => panel().loadHistorySession("a"));
    act(() => panel().createNewSession());
    await act(async () => answer.resolve([record("user", "from a", "ua")]));
    expect(entries(list)).toEqual([]);
  });
});

describe("ChatPanel instruction", () => {
  it.each([
    ["", "", false],
    ["", "old", false],
    ["same", "same", false],
    ["new", "old", true],
  ])("edit %j over confirmed %j -> confirmable %s", (edit, confirmed, ok) => expect(canConfirmInstruction(edit, confirmed)).toBe(ok));

  it("confirm stays off until the text differs, then hands it on and closes", async () => {
    vi.useFakeTimers();
    try {
      const { panel, updateSessionPrompt } = await setup();
      act(() => panel().setSessionPrompt("be brief"));
      fireEvent.click(screen.getByRole("button", { name: "查看或编辑提示词" }));
      const area = screen.getByTestId("instruction-area");
      expect(area).toHaveClass("opacity-0");
      act(() => vi.advanceTimersByTime(300));
      expect(area).toHaveClass("opacity-100");
      const confirm = within(area).getByRole("button", { name: "确定" });
      expect(confirm).toBeDisabled();
      fireEvent.change(within(area).getByRole("textbox"), { target: { value: "be verbose" } });
      expect(confirm).toBeEnabled();
      fireEvent.click(confirm);
      expect(updateSessionPrompt).toHaveBeenCalledWith("be verbose");
      expect(within(area).queryByRole("textbox")).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "查看或编辑提示词" }));
      expect(within(area).getByRole("button", { name: "确定" })).toBeDisabled();
    } finally {
      vi.useRealTimers();
    }
  });

  it("cancel closes and keeps what was typed", async () => {
    const { panel } = await setup();
    act(() => panel().setSessionPrompt(undefined));
    const open = screen.getByRole("button", { name: "查看或编辑提示词" });
    fireEvent.click(open);
    const area = screen.getByTestId("instruction-area");
    fireEvent.change(within(area).getByRole("textbox"), { target: { value: "draft" } });
    fireEvent.click(within(area).getByRole("button", { name: "取消" }));
    fireEvent.click(open);
    expect(within(area).getByRole("textbox")).toHaveValue("draft");
  });
});

describe("ChatPanel window controls", () => {
  it("draws no window buttons on macOS", async () => {
    await setup("darwin");
    await waitFor(() => expect(screen.queryByTestId("window-buttons")).toBeNull());
  });

  it("elsewhere the red button quits and the amber one maximises", async () => {
    await setup("linux");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(fake.callsOf("Quit")).toHaveLength(1);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Maximise" }));
    });
    expect(fake.callsOf("WindowMaximise")).toHaveLength(1);
  });

  it("a double click on the bar toggles maximise, one on the pin toggle does not", async () => {
    await setup();
    const pin = screen.getByRole("button", { name: "保持窗口最前" });
    fireEvent.doubleClick(pin);
    expect(fake.callsOf("WindowMaximise")).toHaveLength(0);
    fireEvent.doubleClick(screen.getByTestId("chat-header"));
    expect(fake.callsOf("WindowMaximise")).toHaveLength(1);
    fireEvent.doubleClick(screen.getByTestId("chat-header"));
    expect(fake.callsOf("WindowUnmaximise")).toHaveLength(1);
  });

  it("the pin toggle keeps the window on top and flips its label", async () => {
    await setup();
    fireEvent.click(screen.getByRole("button", { name: "保持窗口最前" }));
    expect(fake.callsOf("WindowSetAlwaysOnTop")).toEqual([[true]]);
    fireEvent.click(screen.getByRole("button", { name: "取消窗口最前" }));
    expect(fake.callsOf("WindowSetAlwaysOnTop")).toEqual([[true], [false]]);
  });
});

describe("ChatPanel language selector", () => {
  it("switches the language and marks it", async () => {
    await setup();
    fireEvent.pointerDown(screen.getByRole("button", { name: "Language" }), { button: 0, pointerType: "mouse" });
    const items = await screen.findAllByRole("menuitemradio");
    expect(items.map((i) => i.textContent)).toEqual(["简体中文", "繁體中文", "English", "日本語", "한국어", "tiếng Việt"]);
    await act(async () => {
      fireEvent.click(items[2]);
    });
    expect(screen.getByRole("button", { name: "Send" })).toBeInTheDocument();
    // Kept for the next start.
    expect(localStorage.getItem("kestrel.language")).toBe("en");
  });
});

describe("ChatPanel reply extras", () => {
  const extra = (kind: string, data: unknown, id = "m-1") => act(() => fake.emit("chat-message-extra", { id, kind, data }));
  const usage = { promptTokenCount: 1234, candidatesTokenCount: 56, thoughtsTokenCount: 789, totalTokenCount: 2079 };

  it("holds one handler for the extras", async () => {
    await setup();
    expect(fake.handlerCount("chat-message-extra")).toBe(1);
  });

  it("thoughts start the reply, stream open, fold when the answer starts; usage under the finished reply", async () => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    extra("thought", "Weighing ");
    extra("thought", "it.");
    const thinking = within(list).getByTestId("thinking");
    expect(thinking).toHaveAttribute("data-open", "true");
    expect(thinking).toHaveTextContent("Weighing it.");
    // The reply's "add" continues the entry the thoughts started.
    act(() => fake.emit("chat-message", { action: "add", message: piece("The answer") }));
    await nextFrame();
    expect(entries(list)).toEqual(["user:q", "model:The answer"]);
    expect(within(list).getByTestId("thinking")).toHaveAttribute("data-open", "false");
    expect(within(list).getByTestId("thinking")).not.toHaveTextContent("Weighing");
    fireEvent.click(within(list).getByRole("button", { name: /思考过程/ }));
    expect(within(list).getByTestId("thinking")).toHaveTextContent("Weighing it.");
    extra("usage", usage);
    act(() => fake.emit("chat-message", { action: "append", message: piece("", { finished: true }) }));
    await nextFrame();
    expect(within(list).getByTestId("token-usage")).toHaveTextContent("2,079 tokens");
    expect(within(list).getByTestId("token-usage")).toHaveAccessibleName("提示 1,234 · 回复 56 · 思考 789 · 总计 2,079");
  });

  it("an extra with no waiting prompt, or for a reply not on screen, is dropped", async () => {
    const { list } = await setup();
    extra("thought", "stray");
    expect(entries(list)).toEqual([]);
  });

  it("lists the links read and shows the Search Suggestions in a frame without script or origin", async () => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    act(() => fake.emit("chat-message", { action: "add", message: piece("Answer") }));
    extra("url-context", [
      { url: "https://example.com/a", status: "URL_RETRIEVAL_STATUS_SUCCESS" },
      { url: "https://example.com/b", status: "URL_RETRIEVAL_STATUS_ERROR" },
    ]);
    const html =
      "<style>.chip{color:#5e5e5e}</style><a class=chip href=https://www.google.com/search?q=x>x</a><script>document.title='pwned'</script>";
    extra("search-entry", html);
    act(() => fake.emit("chat-message", { action: "append", message: piece("", { finished: true }) }));
    const items = within(within(list).getByTestId("url-context")).getAllByRole("listitem");
    expect(items.map((i) => i.textContent)).toEqual(["https://example.com/a (已读取)", "https://example.com/b (无法读取)"]);
    fireEvent.click(within(items[0]).getByRole("link"));
    expect(fake.callsOf("BrowserOpenURL")).toEqual([["https://example.com/a"]]);
    const frame = within(list).getByTestId("search-suggestions") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("allow-popups");
    expect(frame.getAttribute("srcdoc")).toContain(html);
    expect(frame.getAttribute("srcdoc")).toContain("default-src 'none'; style-src 'unsafe-inline'; img-src data: https:");
  });

  // Addresses from the API's fields (the URL context tool's, a grounding
  // chunk's, code results, error texts) reach an element only as web
  // addresses; anything else is text.
  it("draws no address from the API that is not a web address as a link or image", async () => {
    const { list } = await setup();
    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    const sources =
      "Answer\n 1. [a](javascript:alert(1))\n 2. [b](//evil.example/x)\n 3. [c](data:text/html,x)\n 4. [d](https://ok.example/d)\n" +
      "\n```python\nprint(1)\n\n```\n\n![r](vbscript:x) ![s](//evil.example/s.png)\n";
    act(() => fake.emit("chat-message", { action: "add", message: piece(sources) }));
    extra("url-context", [
      { url: "javascript:alert(1)", status: "URL_RETRIEVAL_STATUS_SUCCESS" },
      { url: "//evil.example/x", status: "URL_RETRIEVAL_STATUS_SUCCESS" },
      { url: "https:\\\\ok.example\\u", status: "URL_RETRIEVAL_STATUS_SUCCESS" },
    ]);
    extra("thought", "see [t](javascript:alert(2))");
    act(() =>
      fake.emit("chat-message", {
        action: "append",
        message: piece("", { finished: true, isError: true, errInfo: "[e](javascript:alert(3)) ![f](/datainuserdisk//etc/x.png)" }),
      }),
    );
    await nextFrame();
    const hrefs = [...list.querySelectorAll("[href]")].map((e) => e.getAttribute("href"));
    const srcs = [...list.querySelectorAll("[src]")].map((e) => e.getAttribute("src"));
    expect(hrefs).toEqual(["https://ok.example/u"]);
    expect(srcs).toEqual([]);
    const items = within(within(list).getByTestId("url-context")).getAllByRole("listitem");
    expect(items.map((i) => within(i).queryByRole("link") !== null)).toEqual([false, false, true]);
    expect(items[0]).toHaveTextContent("javascript:alert(1)");
    fireEvent.click(within(items[2]).getByRole("link"));
    for (const a of list.querySelectorAll(".kestrel-prose a")) fireEvent.click(a);
    expect(fake.callsOf("BrowserOpenURL")).toEqual([["https://ok.example/u"], ["https://ok.example/d"]]);
  });

  it("a reopened session gets its extras back, the thinking folded", async () => {
    const { panel, list } = await setup();
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q", "u1"), record("model", "answer", "m1")]);
    fake.respond("GetReplyExtras", () => [
      { id: "m1", kind: "thought", data: "stored thought" },
      { id: "m1", kind: "usage", data: usage },
    ]);
    await act(async () => panel().loadHistorySession("s"));
    await waitFor(() => expect(entries(list)).toEqual(["user:q", "model:answer"]));
    expect(fake.callsOf("GetReplyExtras")).toEqual([["s"]]);
    expect(within(list).getByTestId("thinking")).toHaveAttribute("data-open", "false");
    expect(within(list).getByTestId("token-usage")).toHaveTextContent("2,079 tokens");
  });

  it("a session whose extras cannot be read still opens", async () => {
    const { panel, list } = await setup();
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q", "u1"), record("model", "answer", "m1")]);
    fake.respond("GetReplyExtras", () => Promise.reject("database is locked"));
    await act(async () => panel().loadHistorySession("s"));
    await waitFor(() => expect(entries(list)).toEqual(["user:q", "model:answer"]));
    expect(within(list).queryByTestId("token-usage")).toBeNull();
  });
});

describe("ChatPanel keyboard shortcuts", () => {
  it("Escape leaves editing first, then stops a streaming reply, and does nothing when idle", async () => {
    const { panel } = await setup();
    act(() => panel().escape());
    expect(fake.callsOf("StopMessageStream")).toEqual([]);

    fake.respond("SendMessageStream", () => new Promise(() => {}));
    act(() => sendPrompt("q"));
    act(() => panel().escape());
    expect(fake.callsOf("StopMessageStream")).toHaveLength(1);
  });

  it("Escape outside the composer leaves editing as the composer's Escape does", async () => {
    const { panel } = await setup();
    fake.respond("GetHistoryMessageRecord", () => [record("user", "q1", "u1"), record("model", "a1", "r1")]);
    await act(async () => panel().loadHistorySession("s"));
    await waitFor(() => expect(screen.getAllByRole("button", { name: "编辑" })).toHaveLength(1));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "编辑" })));
    expect(screen.getByTestId("editing-mark")).toBeInTheDocument();
    expect(panel().composerEmpty()).toBe(false);
    act(() => panel().escape());
    expect(screen.queryByTestId("editing-mark")).toBeNull();
    expect(panel().composerEmpty()).toBe(true);
    expect(fake.callsOf("StopMessageStream")).toEqual([]);
  });

  it("copies the last reply as its copy button does, and nothing when there is none", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { panel } = await setup();
    act(() => panel().copyLastReply());
    expect(writeText).not.toHaveBeenCalled();

    fake.respond("GetHistoryMessageRecord", () => [
      record("user", "q1", "u1"),
      record("model", "first **reply**", "r1"),
      record("user", "q2", "u2"),
      { ...record("model", "", "r2"), IsError: true, ErrInfo: "server error" },
    ]);
    await act(async () => panel().loadHistorySession("s"));
    await waitFor(() => expect(screen.getAllByTestId("message-list")[0].querySelectorAll('[data-role="model"]')).toHaveLength(2));
    act(() => panel().copyLastReply());
    // The failed reply's error Markdown, as its copy button gives it.
    expect(writeText.mock.calls).toEqual([["**请求出错,错误信息:**\n> server error"]]);
  });
});
