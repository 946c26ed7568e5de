// The page's keyboard shortcuts as data, and which key press is which. No
// library is needed here: the start-up script reads it too, to hold such
// presses until the page has drawn itself.
import type { TranslationKey } from "@/i18n";

/** What a keyboard shortcut does. */
export type ShortcutAction = "newSession" | "focusSearch" | "openSettings" | "escape" | "copyLastReply";

/** One shortcut: the key (as `KeyboardEvent.key`, lower case), its physical
 * key (`KeyboardEvent.code`, for layouts whose letters are not Latin), the
 * modifiers it needs, and how the settings sheet lists it. */
export interface Shortcut {
  action: ShortcutAction;
  key: string;
  code: string;
  ctrl: boolean;
  shift: boolean;
  /** Only while the composer holds no text. */
  composerEmpty?: boolean;
  /** The keys as the list shows them. */
  keys: string;
  /** What it does, as the list says it. */
  label: TranslationKey;
}

/** Every page shortcut: the handler and the settings sheet's list read it. */
export const SHORTCUTS: readonly Shortcut[] = [
  { action: "newSession", key: "n", code: "KeyN", ctrl: true, shift: false, keys: "Ctrl+N", label: "shortcutNewSession" },
  { action: "focusSearch", key: "k", code: "KeyK", ctrl: true, shift: false, keys: "Ctrl+K", label: "shortcutSearch" },
  {
    action: "focusSearch",
    key: "f",
    code: "KeyF",
    ctrl: true,
    shift: false,
    composerEmpty: true,
    keys: "Ctrl+F",
    label: "shortcutSearchEmptyComposer",
  },
  { action: "openSettings", key: ",", code: "Comma", ctrl: true, shift: false, keys: "Ctrl+,", label: "shortcutSettings" },
  { action: "escape", key: "escape", code: "Escape", ctrl: false, shift: false, keys: "Esc", label: "shortcutEscape" },
  { action: "copyLastReply", key: "c", code: "KeyC", ctrl: true, shift: true, keys: "Ctrl+Shift+C", label: "shortcutCopyLastReply" },
];

/** The parts of a key press a shortcut reads. */
export interface ShortcutPress {
  key: string;
  code?: string;
  keyCode?: number;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  isComposing?: boolean;
}

/** The state of the page a shortcut depends on. */
export interface ShortcutState {
  /** An input method is composing text somewhere in the page. */
  composing: boolean;
  composerEmpty: boolean;
  /** A dialog, sheet or menu is open: it owns the keyboard (Escape closes
   * it, by its own handling). */
  overlayOpen: boolean;
}

// The key as a shortcut names it: the character typed, or for a layout
// whose letters are not Latin (the typed character is then not ASCII), the
// Latin key at the same place.
function pressedKey(e: ShortcutPress, s: Shortcut): boolean {
  const key = e.key.toLowerCase();
  if (key === s.key) return true;
  const latin = key.length === 1 && key.charCodeAt(0) < 128;
  return !latin && key.length === 1 && e.code === s.code;
}

/** The action of a key press, or null when it is no shortcut. Nothing fires
 * while an input method composes (key code 229, a press marked composing, or
 * a composition under way), nor while a dialog or menu is open. */
export function shortcutFor(e: ShortcutPress, state: ShortcutState): ShortcutAction | null {
  if (e.isComposing || e.keyCode === 229 || state.composing) return null;
  if (e.altKey || e.metaKey) return null;
  for (const s of SHORTCUTS) {
    if (Boolean(e.ctrlKey) !== s.ctrl || Boolean(e.shiftKey) !== s.shift) continue;
    if (!pressedKey(e, s)) continue;
    if (s.composerEmpty && !state.composerEmpty) continue;
    if (state.overlayOpen) return null;
    return s.action;
  }
  return null;
}

/** A dialog, the settings sheet, a select's list or a menu is open. */
export function overlayOpen(doc: Document = document): boolean {
  return doc.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]') !== null;
}
