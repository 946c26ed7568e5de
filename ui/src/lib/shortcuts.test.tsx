import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import i18n from "@/i18n";
import { ShortcutList } from "@/components/settings/ShortcutList";
import { SHORTCUTS, shortcutFor, usePageShortcuts, type ShortcutAction, type ShortcutHandlers, type ShortcutPress } from "./shortcuts";

const ctrl = (key: string, extra: Partial<ShortcutPress> = {}): ShortcutPress => ({ key, ctrlKey: true, ...extra });

describe("shortcutFor", () => {
  // key press, composing, composer empty, dialog or menu open → action
  it.each<[string, ShortcutPress, boolean, boolean, boolean, ShortcutAction | null]>([
    ["Ctrl+N", ctrl("n"), false, true, false, "newSession"],
    ["Ctrl+N with Caps Lock", ctrl("N"), false, false, false, "newSession"],
    ["Ctrl+K", ctrl("k"), false, false, false, "focusSearch"],
    ["Ctrl+F, composer empty", ctrl("f"), false, true, false, "focusSearch"],
    ["Ctrl+F, composer holds text", ctrl("f"), false, false, false, null],
    ["Ctrl+,", ctrl(","), false, false, false, "openSettings"],
    ["Escape", { key: "Escape" }, false, false, false, "escape"],
    ["Ctrl+Shift+C", ctrl("C", { shiftKey: true }), false, false, false, "copyLastReply"],
    ["Ctrl+C (the field's own copy)", ctrl("c"), false, false, false, null],
    ["Ctrl+Shift+N", ctrl("N", { shiftKey: true }), false, true, false, null],
    ["N alone", { key: "n" }, false, true, false, null],
    ["Ctrl+Alt+N", ctrl("n", { altKey: true }), false, true, false, null],
    ["Super+N", { key: "n", metaKey: true }, false, true, false, null],
    ["Ctrl+Escape", ctrl("Escape"), false, true, false, null],
    // A layout whose letters are not Latin: the key at the same place.
    ["Ctrl+т on a Russian layout (the N key)", ctrl("т", { code: "KeyN" }), false, true, false, "newSession"],
    // A Latin layout whose N key is elsewhere: the character counts.
    ["Ctrl+B typed on the N key's place", ctrl("b", { code: "KeyN" }), false, true, false, null],
    // An input method owns the key.
    ["Ctrl+N while composing", ctrl("n"), true, true, false, null],
    ["Ctrl+N marked composing", ctrl("n", { isComposing: true }), false, true, false, null],
    ["Ctrl+N with key code 229", ctrl("n", { keyCode: 229 }), false, true, false, null],
    ["Escape while composing", { key: "Escape", isComposing: true }, false, true, false, null],
    ["Escape with key code 229", { key: "Escape", keyCode: 229 }, false, true, false, null],
    // A dialog or menu open owns the keyboard.
    ["Ctrl+N over a dialog", ctrl("n"), false, true, true, null],
    ["Escape over a dialog", { key: "Escape" }, false, true, true, null],
  ])("%s", (_name, press, composing, composerEmpty, overlayOpen, action) => {
    expect(shortcutFor(press, { composing, composerEmpty, overlayOpen })).toBe(action);
  });

  it("has one entry per keys and a distinct label each", () => {
    expect(new Set(SHORTCUTS.map((s) => s.keys)).size).toBe(SHORTCUTS.length);
    expect(new Set(SHORTCUTS.map((s) => s.label)).size).toBe(SHORTCUTS.length);
  });
});

function Harness({ handlers, empty }: { handlers: ShortcutHandlers; empty: () => boolean }) {
  usePageShortcuts(handlers, empty);
  return <input data-testid="field" />;
}

function handlers(): ShortcutHandlers & Record<ShortcutAction, ReturnType<typeof vi.fn>> {
  return { newSession: vi.fn(), focusSearch: vi.fn(), openSettings: vi.fn(), escape: vi.fn(), copyLastReply: vi.fn() };
}

const press = (init: KeyboardEventInit, target: EventTarget = window) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};

describe("usePageShortcuts", () => {
  it("runs the action and keeps the key from the page, except for Escape", () => {
    const h = handlers();
    render(<Harness handlers={h} empty={() => true} />);
    const n = press({ key: "n", ctrlKey: true }, screen.getByTestId("field"));
    expect(h.newSession).toHaveBeenCalledTimes(1);
    expect(n.defaultPrevented).toBe(true);
    const esc = press({ key: "Escape" });
    expect(h.escape).toHaveBeenCalledTimes(1);
    expect(esc.defaultPrevented).toBe(false);
    press({ key: "c", ctrlKey: true, shiftKey: true });
    press({ key: ",", ctrlKey: true });
    expect(h.copyLastReply).toHaveBeenCalledTimes(1);
    expect(h.openSettings).toHaveBeenCalledTimes(1);
  });

  it("reads whether the composer is empty at each press", () => {
    const h = handlers();
    let empty = false;
    render(<Harness handlers={h} empty={() => empty} />);
    press({ key: "f", ctrlKey: true });
    expect(h.focusSearch).not.toHaveBeenCalled();
    empty = true;
    press({ key: "f", ctrlKey: true });
    expect(h.focusSearch).toHaveBeenCalledTimes(1);
  });

  it("leaves a press the page already used, a composition's keys, and keys while a dialog is open", () => {
    const h = handlers();
    render(<Harness handlers={h} empty={() => true} />);
    const field = screen.getByTestId("field");
    // The composer (or a dialog) handled Escape itself.
    field.addEventListener("keydown", (e) => e.preventDefault(), { once: true });
    press({ key: "Escape" }, field);
    expect(h.escape).not.toHaveBeenCalled();

    window.dispatchEvent(new CompositionEvent("compositionstart"));
    press({ key: "n", ctrlKey: true });
    window.dispatchEvent(new CompositionEvent("compositionend"));
    expect(h.newSession).not.toHaveBeenCalled();
    press({ key: "n", ctrlKey: true });
    expect(h.newSession).toHaveBeenCalledTimes(1);

    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    document.body.appendChild(dialog);
    press({ key: "k", ctrlKey: true });
    press({ key: "Escape" });
    dialog.remove();
    expect(h.focusSearch).not.toHaveBeenCalled();
    expect(h.escape).not.toHaveBeenCalled();
  });
});

describe("ShortcutList", () => {
  it("lists every shortcut with its keys and what it does, in the current language", async () => {
    await act(() => i18n.changeLanguage("en"));
    render(<ShortcutList />);
    const rows = screen.getAllByTestId("shortcut-row");
    expect(rows.map((r) => r.textContent)).toEqual([
      "Ctrl+NNew session",
      "Ctrl+KSearch sessions",
      "Ctrl+FSearch sessions (prompt box empty)",
      "Ctrl+,Open settings",
      "EscClose the dialog or menu, or stop the reply",
      "Ctrl+Shift+CCopy the last reply",
    ]);
    await act(() => i18n.changeLanguage("zh_CN"));
    expect(screen.getByText("新建会话")).toBeInTheDocument();
  });
});
