import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { runtime } from "@/bridge/bridge";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import { Input } from "@/components/ui/input";
import { Textarea } from "@/components/ui/textarea";

let fake: FakeBridge;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

const readClipboard = () => runtime.ClipboardGetText();

function Field({ kind, initial }: { kind: "input" | "number" | "textarea"; initial: string }) {
  const [value, setValue] = useState(initial);
  if (kind === "textarea")
    return <Textarea aria-label="f" value={value} onChange={(e) => setValue(e.target.value)} CustomPaste={setValue} readClipboard={readClipboard} />;
  return (
    <Input
      aria-label="f"
      type={kind === "number" ? "number" : "text"}
      value={value}
      onChange={(e) => setValue(e.target.value)}
      customPaste={setValue}
      readClipboard={readClipboard}
    />
  );
}

async function mount(platform: string, kind: "input" | "number" | "textarea", initial: string) {
  fake = installFakeBridge(platform);
  await act(async () => {
    render(<Field kind={kind} initial={initial} />);
  });
  const el = screen.getByLabelText("f") as HTMLInputElement;
  el.focus();
  return el;
}

async function press(el: HTMLElement, key: string, mods: KeyboardEventInit = { metaKey: true }) {
  await act(async () => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods }));
  });
}

describe("clipboard shortcuts of the text fields", () => {
  it.each(["input", "textarea"] as const)("macOS paste into a %s replaces the selection and puts the caret after it", async (kind) => {
    const el = await mount("darwin", kind, "hello world");
    fake.clipboardText = "there";
    el.setSelectionRange(6, 11);
    await press(el, "v");
    expect(el.value).toBe("hello there");
    await act(async () => new Promise((r) => setTimeout(r, 5)));
    expect(el.selectionStart).toBe(11);
  });

  it("macOS cut of the whole text empties the field and fills the clipboard", async () => {
    const el = await mount("darwin", "input", "secret");
    el.setSelectionRange(0, 6);
    await press(el, "x");
    expect(el.value).toBe("");
    expect(writeText).toHaveBeenCalledWith("secret");
  });

  it("macOS paste of an empty clipboard removes the selection and logs it", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const el = await mount("darwin", "textarea", "abcdef");
    fake.clipboardText = "";
    el.setSelectionRange(1, 3);
    await press(el, "v");
    expect(el.value).toBe("adef");
    expect(log).toHaveBeenCalledWith("pasteValue is empty");
    log.mockRestore();
  });

  it("macOS paste into a number field changes nothing", async () => {
    const el = await mount("darwin", "number", "42");
    fake.clipboardText = "7";
    await press(el, "v");
    expect(el.value).toBe("42");
  });

  it("with Caps Lock, Command+C still copies but Command+A does not select all", async () => {
    const el = await mount("darwin", "input", "abcdef");
    el.setSelectionRange(0, 2);
    await press(el, "C");
    expect(writeText).toHaveBeenCalledWith("ab");
    el.setSelectionRange(0, 0);
    await press(el, "A");
    expect(el.selectionEnd).toBe(0);
    await press(el, "a");
    expect(el.selectionEnd).toBe(6);
  });

  it("installs nothing on other platforms", async () => {
    const el = await mount("linux", "input", "hello");
    fake.clipboardText = "X";
    el.setSelectionRange(0, 5);
    await press(el, "v", { ctrlKey: true });
    await press(el, "x", { ctrlKey: true });
    expect(el.value).toBe("hello");
    expect(fake.callsOf("ClipboardGetText")).toEqual([]);
    expect(writeText).not.toHaveBeenCalled();
  });
});
