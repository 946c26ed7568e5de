import { createRef } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import type { FileInfo } from "@/bridge/types";
import { Composer, type ComposerHandle } from "./Composer";

let fake: FakeBridge;

beforeEach(() => {
  fake = installFakeBridge();
});

function setup() {
  const sendMessage = vi.fn<(text: string, files: FileInfo[]) => void>();
  const ref = createRef<ComposerHandle>();
  render(<Composer ref={ref} sendMessage={sendMessage} />);
  const area = screen.getByTestId("composer-input") as HTMLTextAreaElement;
  const search = screen.getByRole("button", { name: "Google Search" });
  const code = screen.getByRole("button", { name: "Code Execution" });
  const attach = screen.getByRole("button", { name: "Attach" });
  const send = screen.getByRole("button", { name: "发送" });
  return { sendMessage, ref, area, search, code, attach, send };
}

async function attachFile(attach: HTMLElement, info: FileInfo) {
  fake.respond("ChooseFile", () => info);
  await act(async () => {
    fireEvent.click(attach);
  });
}

describe("Composer sending", () => {
  it("Enter on an empty field is left to the field; Enter with text sends and clears", () => {
    const { area, sendMessage } = setup();
    const first = fireEvent.keyDown(area, { key: "Enter", keyCode: 13 });
    expect(first).toBe(true); // not prevented: a line break goes in
    expect(sendMessage).not.toHaveBeenCalled();
    fireEvent.change(area, { target: { value: "  \n" } });
    const second = fireEvent.keyDown(area, { key: "Enter", keyCode: 13, shiftKey: true });
    expect(second).toBe(false);
    expect(sendMessage).toHaveBeenCalledWith("  \n", []);
    expect(area.value).toBe("");
  });

  it("a held Enter sends once: its repeats neither send nor add line breaks", () => {
    const { area, sendMessage } = setup();
    fireEvent.change(area, { target: { value: "hello" } });
    expect(fireEvent.keyDown(area, { key: "Enter", keyCode: 13 })).toBe(false);
    // Repeats of the held key, on the emptied field and on one typed meanwhile.
    expect(fireEvent.keyDown(area, { key: "Enter", keyCode: 13, repeat: true })).toBe(false);
    fireEvent.change(area, { target: { value: "\n" } });
    expect(fireEvent.keyDown(area, { key: "Enter", keyCode: 13, repeat: true })).toBe(false);
    expect(sendMessage.mock.calls).toEqual([["hello", []]]);
    // A fresh press sends again.
    fireEvent.keyDown(area, { key: "Enter", keyCode: 13 });
    expect(sendMessage.mock.calls).toEqual([
      ["hello", []],
      ["\n", []],
    ]);
  });

  it.each([
    ["key code 229", () => ({ key: "Enter", keyCode: 229 }), false],
    ["a composition in the page", () => ({ key: "Enter", keyCode: 13 }), true],
  ])("does not send on Enter during input-method use: %s", (_n, press, compose) => {
    const { area, sendMessage } = setup();
    fireEvent.change(area, { target: { value: "候选" } });
    if (compose) window.dispatchEvent(new Event("compositionstart"));
    fireEvent.keyDown(area, press());
    expect(sendMessage).not.toHaveBeenCalled();
    if (compose) {
      window.dispatchEvent(new Event("compositionend"));
      fireEvent.keyDown(area, { key: "Enter", keyCode: 13 });
      expect(sendMessage).toHaveBeenCalledWith("候选", []);
    }
  });

  it("the send button is disabled while empty and sends text with the chips", async () => {
    const { area, send, attach, sendMessage } = setup();
    expect(send).toBeDisabled();
    await attachFile(attach, { path: "/tmp/a.png", fileType: "img" });
    fireEvent.change(area, { target: { value: "hello" } });
    fireEvent.click(send);
    expect(sendMessage).toHaveBeenCalledWith("hello", [{ path: "/tmp/a.png", fileType: "img" }]);
    expect(screen.getByTestId("chips").children).toHaveLength(0);
  });
});

describe("Composer tools", () => {
  it("the toggles exclude each other, call the engine, and survive a send", () => {
    const { area, search, code, send } = setup();
    fireEvent.click(search);
    expect(search).toHaveAttribute("aria-pressed", "true");
    expect(code).toBeDisabled();
    expect(fake.callsOf("EnableGoogleSearch")).toEqual([[true]]);
    fireEvent.change(area, { target: { value: "x" } });
    fireEvent.click(send);
    expect(search).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(search);
    expect(code).toBeEnabled();
    fireEvent.click(code);
    expect(search).toBeDisabled();
    expect(fake.callsOf("EnableCodeExec")).toEqual([[true]]);
  });

  it("disableTools turns both off and tells the engine", () => {
    const { ref, code } = setup();
    fireEvent.click(code);
    act(() => ref.current!.disableTools());
    expect(code).toHaveAttribute("aria-pressed", "false");
    expect(fake.callsOf("EnableGoogleSearch").at(-1)).toEqual([false]);
    expect(fake.callsOf("EnableCodeExec").at(-1)).toEqual([false]);
  });

  it("thinking goes with every tool; reading links with search but not with code execution; disableTools resets both", () => {
    const { ref, search, code } = setup();
    const thinking = screen.getByTestId("toggle-thinking");
    const links = screen.getByTestId("toggle-url-context");
    expect(thinking).toHaveAccessibleName("思考：显示模型的思考摘要");
    expect(links).toHaveAccessibleName("读取链接：让模型读取提示中的网址");
    fireEvent.click(thinking);
    fireEvent.click(search);
    fireEvent.click(links);
    expect(thinking).toHaveAttribute("aria-pressed", "true");
    expect(links).toHaveAttribute("aria-pressed", "true");
    expect(code).toBeDisabled();
    expect(fake.callsOf("EnableThinking")).toEqual([[true]]);
    expect(fake.callsOf("EnableUrlContext")).toEqual([[true]]);
    fireEvent.click(search);
    expect(code).toBeDisabled(); // still reading links
    fireEvent.click(links);
    fireEvent.click(code);
    expect(links).toBeDisabled();
    expect(thinking).toBeEnabled();
    fireEvent.click(links);
    act(() => ref.current!.disableTools());
    for (const b of [thinking, links, code]) expect(b).toHaveAttribute("aria-pressed", "false");
    expect(fake.callsOf("EnableThinking").at(-1)).toEqual([false]);
    expect(fake.callsOf("EnableUrlContext").at(-1)).toEqual([false]);
    expect(fake.callsOf("EnableUrlContext")).toHaveLength(3);
  });
});

describe("Composer thinking level", () => {
  it("offers the selected model's levels, sends the choice, shows the default for a model without it, and resets for another conversation", () => {
    const ref = createRef<ComposerHandle>();
    const { rerender } = render(<Composer ref={ref} sendMessage={() => {}} model="gemini-3-flash-preview" />);
    const select = screen.getByTestId("thinking-level") as HTMLSelectElement;
    expect(select).toHaveAccessibleName("思考级别");
    expect([...select.options].map((o) => o.value)).toEqual(["default", "minimal", "low", "medium", "high"]);
    expect([...select.options].map((o) => o.text)).toEqual(["默认思考", "最少思考", "低度思考", "中度思考", "高度思考"]);
    fireEvent.change(select, { target: { value: "medium" } });
    expect(fake.callsOf("SetThinkingLevel")).toEqual([["medium"]]);

    // A Pro model has no "medium": none is sent and the default shows; the
    // choice comes back with a model that takes it.
    rerender(<Composer ref={ref} sendMessage={() => {}} model="gemini-3-pro-preview" />);
    const pro = screen.getByTestId("thinking-level") as HTMLSelectElement;
    expect([...pro.options].map((o) => o.value)).toEqual(["default", "low", "high"]);
    expect(pro.value).toBe("default");
    rerender(<Composer ref={ref} sendMessage={() => {}} model="gemini-2.5-flash" />);
    expect((screen.getByTestId("thinking-level") as HTMLSelectElement).value).toBe("medium");
    expect(fake.callsOf("SetThinkingLevel")).toEqual([["medium"]]);

    rerender(<Composer ref={ref} sendMessage={() => {}} model="gemini-3-pro-preview" />);
    fireEvent.change(pro, { target: { value: "high" } });
    act(() => ref.current!.disableTools());
    expect(pro.value).toBe("default");
    expect(fake.callsOf("SetThinkingLevel").at(-1)).toEqual(["default"]);

    // A model whose thinking cannot be set shows no choice.
    rerender(<Composer ref={ref} sendMessage={() => {}} model="gemini-nano-banana-2.1" />);
    expect(screen.queryByTestId("thinking-level")).toBeNull();
  });
});

describe("Composer attachments", () => {
  it.each([
    ["a cancelled dialog", () => ({ path: "", fileType: "" })],
    ["a refused file", () => Promise.reject("文件大小不能超过20M")],
  ])("adds no chip for %s", async (_n, answer) => {
    const { attach } = setup();
    fake.respond("ChooseFile", answer);
    await act(async () => {
      fireEvent.click(attach);
    });
    expect(screen.getByTestId("chips").children).toHaveLength(0);
  });

  it("a chip shows its kind and name, and goes once DeleteFile completes", async () => {
    const { attach } = setup();
    await attachFile(attach, { path: "/home/u/report.pdf", fileType: "doc" });
    const chip = screen.getByRole("button", { name: "单击删除-report.pdf" });
    await act(async () => {
      fireEvent.click(chip);
    });
    expect(fake.callsOf("DeleteFile")).toEqual([["/home/u/report.pdf"]]);
    await waitFor(() => expect(screen.getByTestId("chips").children).toHaveLength(0));
  });

  it("a chip stays when DeleteFile fails", async () => {
    const { attach } = setup();
    await attachFile(attach, { path: "/a.txt", fileType: "doc" });
    fake.reject("DeleteFile", "nope");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "单击删除-a.txt" }));
    });
    expect(screen.getByTestId("chips").children).toHaveLength(1);
  });
});

describe("Composer focus", () => {
  it("takes the keyboard focus when the window gains it", () => {
    const { area } = setup();
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(document.activeElement).toBe(area);
  });
});

describe("Composer while a reply streams", () => {
  function streamingSetup(streaming: boolean) {
    const sendMessage = vi.fn<(text: string, files: FileInfo[]) => void>();
    const stopReply = vi.fn();
    const view = render(<Composer sendMessage={sendMessage} streaming={streaming} stopReply={stopReply} />);
    const area = screen.getByTestId("composer-input") as HTMLTextAreaElement;
    return { sendMessage, stopReply, area, view };
  }

  it("the send button becomes a stop button that stops the reply; Enter still sends", () => {
    const { sendMessage, stopReply, area, view } = streamingSetup(true);
    expect(screen.queryByRole("button", { name: "发送" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "停止" }));
    expect(stopReply).toHaveBeenCalledTimes(1);
    fireEvent.change(area, { target: { value: "next" } });
    fireEvent.keyDown(area, { key: "Enter", keyCode: 13 });
    expect(sendMessage).toHaveBeenCalledWith("next", []);
    view.rerender(<Composer sendMessage={sendMessage} streaming={false} stopReply={stopReply} />);
    expect(screen.queryByRole("button", { name: "停止" })).toBeNull();
    expect(screen.getByRole("button", { name: "发送" })).toBeInTheDocument();
  });

  it.each([
    ["while streaming, stops the reply", true, 1],
    ["with nothing streaming, does nothing", false, 0],
  ])("Escape in the composer %s", (_n, streaming, stops) => {
    const { stopReply, area } = streamingSetup(streaming);
    fireEvent.change(area, { target: { value: "draft" } });
    const notPrevented = fireEvent.keyDown(area, { key: "Escape", keyCode: 27 });
    expect(stopReply).toHaveBeenCalledTimes(stops);
    expect(notPrevented).toBe(!streaming);
    expect(area.value).toBe("draft");
  });

  it.each([
    ["while streaming", true],
    ["with nothing streaming", false],
  ])("Escape while editing leaves editing first, %s", (_n, streaming) => {
    const stopReply = vi.fn();
    const cancelEdit = vi.fn();
    render(<Composer sendMessage={vi.fn()} streaming={streaming} stopReply={stopReply} editing cancelEdit={cancelEdit} />);
    expect(screen.getByTestId("editing-mark").textContent).toContain("正在编辑");
    expect(fireEvent.keyDown(screen.getByTestId("composer-input"), { key: "Escape", keyCode: 27 })).toBe(false);
    expect(cancelEdit).toHaveBeenCalledTimes(1);
    expect(stopReply).not.toHaveBeenCalled();
  });

  it("Escape during an input-method composition is left to the composition", () => {
    const { stopReply, area } = streamingSetup(true);
    window.dispatchEvent(new Event("compositionstart"));
    fireEvent.keyDown(area, { key: "Escape", keyCode: 27 });
    window.dispatchEvent(new Event("compositionend"));
    expect(stopReply).not.toHaveBeenCalled();
  });
});

describe("Composer editing an earlier prompt", () => {
  it("edit replaces the draft: its chips are dropped and the prompt's files attached again", async () => {
    const { ref, area } = setup();
    fake.respond("ChooseFile", () => ({ path: "/home/u/draft.txt", fileType: "doc" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Attach" })));
    fireEvent.change(area, { target: { value: "draft" } });
    // The engine takes back only one of the two files (the other is gone).
    fake.respond("AttachFiles", () => [{ path: "/home/u/a.png", fileType: "img" }]);
    await act(async () =>
      ref.current!.edit("old prompt", [
        { path: "/home/u/a.png", fileType: "img" },
        { path: "/home/u/gone.pdf", fileType: "doc" },
      ]),
    );
    expect(area.value).toBe("old prompt");
    expect(fake.callsOf("DeleteFile")).toEqual([["/home/u/draft.txt"]]);
    expect(fake.callsOf("AttachFiles")).toEqual([[["/home/u/a.png", "/home/u/gone.pdf"]]]);
    const chips = screen.getByTestId("chips");
    await waitFor(() => expect(chips.querySelectorAll("button")).toHaveLength(1));
    expect(chips.querySelector("button")!.getAttribute("aria-label")).toContain("a.png");

    act(() => ref.current!.clear());
    expect(area.value).toBe("");
    expect(chips.querySelectorAll("button")).toHaveLength(0);
    expect(fake.callsOf("DeleteFile").at(-1)).toEqual(["/home/u/a.png"]);
  });

  it("the cancel button of the editing mark leaves editing", () => {
    const cancelEdit = vi.fn();
    render(<Composer sendMessage={vi.fn()} editing cancelEdit={cancelEdit} />);
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    expect(cancelEdit).toHaveBeenCalledTimes(1);
  });
});

describe("Composer pasted text", () => {
  const big = (head: string) => head + "\n" + "line of a long log\n".repeat(2000);
  /** A paste into the text area as the page sees it; false when the page
   * took the text (the paste's default action was suppressed). */
  const paste = (area: HTMLElement, text: string) =>
    fireEvent.paste(area, { clipboardData: { getData: (type: string) => (type === "text/plain" ? text : "") } });
  const chips = () => screen.queryAllByTestId("pasted-chip");
  const removeButtons = () => screen.queryAllByRole("button", { name: "移除粘贴的文本" });

  it("a small paste is left to the text area", () => {
    const { area, send } = setup();
    expect(paste(area, "short text")).toBe(true);
    expect(chips()).toHaveLength(0);
    expect(send).toBeDisabled();
  });

  it("a large paste becomes a chip with its size, lines and first line; the text area is untouched", () => {
    const { area, send, ref } = setup();
    fireEvent.change(area, { target: { value: "typed" } });
    const text = big("first line of the log");
    expect(paste(area, text)).toBe(false);
    expect(area.value).toBe("typed");
    expect(chips()).toHaveLength(1);
    const label = screen.getByRole("button", { expanded: false });
    expect(label.textContent).toContain("粘贴的文本 · 2001 行 · 37.1 KB");
    expect(label.textContent).toContain("first line of the log");
    fireEvent.change(area, { target: { value: "" } });
    expect(send).toBeEnabled();
    expect(ref.current!.isEmpty()).toBe(false);
  });

  it.each<[string, string, string[], number[], string]>([
    ["a chip alone", "", [big("A")], [], big("A")],
    ["typed text and a chip", "explain:", [big("A")], [], "explain:\n\n" + big("A")],
    ["two chips in the order pasted", "x", [big("A"), big("B")], [], "x\n\n" + big("A") + "\n\n" + big("B")],
    ["a removed chip", "x", [big("A"), big("B")], [0], "x\n\n" + big("B")],
  ])("sends %s exactly", (_n, typed, texts, removed, prompt) => {
    const { area, send, sendMessage } = setup();
    for (const t of texts) paste(area, t);
    fireEvent.change(area, { target: { value: typed } });
    for (const i of removed) fireEvent.click(removeButtons()[i]);
    fireEvent.click(send);
    expect(sendMessage).toHaveBeenCalledWith(prompt, []);
    expect(chips()).toHaveLength(0);
    expect(area.value).toBe("");
  });

  it("Enter sends a chip alone, as with typed text", () => {
    const { area, sendMessage } = setup();
    paste(area, big("A"));
    expect(fireEvent.keyDown(area, { key: "Enter", keyCode: 13 })).toBe(false);
    expect(sendMessage).toHaveBeenCalledWith(big("A"), []);
  });

  it("remove drops the chip, and the send button is disabled again", () => {
    const { area, send } = setup();
    paste(area, big("A"));
    const remove = removeButtons()[0];
    act(() => remove.focus());
    fireEvent.click(remove);
    expect(chips()).toHaveLength(0);
    expect(send).toBeDisabled();
    expect(document.activeElement).toBe(area);
  });

  it.each<[string, string, number, string, string]>([
    ["with nothing typed, the text area holds the pasted text exactly", "", 0, big("A"), big("A") + "\n\n" + big("B")],
    ["after typed text, one blank line apart", "x", 1, "x\n\n" + big("B"), "x\n\n" + big("B") + "\n\n" + big("A")],
  ])("edit as text: %s; the other chip stays", (_n, typed, edited, areaText, prompt) => {
    const { area, send, sendMessage } = setup();
    paste(area, big("A"));
    paste(area, big("B"));
    fireEvent.change(area, { target: { value: typed } });
    fireEvent.click(screen.getAllByRole("button", { name: "作为文本编辑" })[edited]);
    expect(area.value).toBe(areaText);
    expect(chips()).toHaveLength(1);
    expect(document.activeElement).toBe(area);
    fireEvent.click(send);
    expect(sendMessage).toHaveBeenCalledWith(prompt, []);
  });

  it("the chip shows and hides its text, read only", () => {
    const { area } = setup();
    const text = big("shown in full");
    paste(area, text);
    const chip = screen.getByRole("button", { expanded: false });
    fireEvent.click(chip);
    expect(chip).toHaveAttribute("aria-expanded", "true");
    const view = screen.getByRole("region", { name: "粘贴的文本（只读）" });
    expect(view.textContent).toBe(text);
    expect(view.querySelectorAll("pre").length).toBeGreaterThan(1);
    expect(view).toHaveAttribute("tabindex", "0");
    fireEvent.click(chip);
    expect(screen.queryByTestId("pasted-view")).toBeNull();
  });

  it.each([
    ["a large text becomes a chip", big("A"), "ab", 1],
    ["a small text goes into the field", "small", "asmallb", 0],
  ])("macOS paste shortcut: %s", async (_n, clip, value, chipCount) => {
    fake = installFakeBridge("darwin");
    await act(async () => {
      render(<Composer sendMessage={vi.fn()} />);
    });
    const area = screen.getByTestId("composer-input") as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: "ab" } });
    area.focus();
    area.setSelectionRange(1, 1);
    fake.clipboardText = clip;
    await act(async () => {
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "v", metaKey: true, bubbles: true, cancelable: true }));
    });
    expect(area.value).toBe(value);
    expect(chips()).toHaveLength(chipCount);
  });

  it("edit and fill put a prompt too long for the text area into a chip; clear drops it", () => {
    const { area, ref, sendMessage, send } = setup();
    act(() => ref.current!.edit(big("old"), []));
    expect(area.value).toBe("");
    expect(chips()).toHaveLength(1);
    act(() => ref.current!.fill("short", []));
    expect(area.value).toBe("short");
    expect(chips()).toHaveLength(0);
    act(() => ref.current!.fill(big("again"), []));
    fireEvent.click(send);
    expect(sendMessage).toHaveBeenCalledWith(big("again"), []);
    paste(area, big("A"));
    act(() => ref.current!.clear());
    expect(chips()).toHaveLength(0);
    expect(ref.current!.isEmpty()).toBe(true);
  });
});
