import { shouldSubmit } from "@/features/chat/submitKey";
import { shortcutFor } from "@/lib/shortcutKeys";

// While the first view's markup is on screen and the page's script has not
// drawn it yet, the markup has no handlers: a press or a click would do
// nothing. The start-up script holds such input instead and gives it to the
// page once the page has taken the view over:
// - what is typed into a field stays in it (the field is the page's own,
//   kept through the takeover, or its new counterpart) and the page is told
//   of it as of any edit;
// - clicks and presses are played again, in order, on the same elements
//   (typing and editing in a field are the field's own and are not);
// - presses whose default the page would prevent (its shortcuts, Enter in
//   the composer holding text) have it prevented now, so that the replay
//   does what the press would have done.
// The window's focus goes to the composer, as the page does once running.

const POINTER_EVENTS = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "auxclick", "dblclick"] as const;
const KEY_EVENTS = ["keydown"] as const;

type Init = Record<string, unknown>;

interface Held {
  type: string;
  kind: "pointer" | "mouse" | "key";
  target: EventTarget;
  /** Where the target was in the root, to find its counterpart in a view
   * drawn anew. */
  path: number[] | null;
  init: Init;
}

export interface InputHold {
  /** The page drew its first view into `root`: hand over what was held and
   * stop holding. Settles once every held event was played again; calling
   * it again gives the same promise. */
  release(root: HTMLElement): Promise<void>;
}

/** The child indexes from `root` down to `node`, or null outside it. */
function pathOf(root: Element, node: Node): number[] | null {
  const path: number[] = [];
  let at: Node | null = node;
  while (at && at !== root) {
    const parent: Node | null = at.parentNode;
    if (!parent) return null;
    path.unshift(Array.prototype.indexOf.call(parent.childNodes, at));
    at = parent;
  }
  return at === root ? path : null;
}

/** The node at `path` under `root` when it is of the same kind as `like`. */
function atPath(root: Element, path: number[], like: Node): Node | null {
  let at: Node | undefined = root;
  for (const i of path) {
    at = at?.childNodes[i];
    if (!at) return null;
  }
  return at.nodeName === like.nodeName ? at : null;
}

function mouseInit(e: MouseEvent): Init {
  return {
    bubbles: true,
    cancelable: true,
    composed: true,
    view: e.view,
    detail: e.detail,
    screenX: e.screenX,
    screenY: e.screenY,
    clientX: e.clientX,
    clientY: e.clientY,
    button: e.button,
    buttons: e.buttons,
    ctrlKey: e.ctrlKey,
    shiftKey: e.shiftKey,
    altKey: e.altKey,
    metaKey: e.metaKey,
  };
}

function keyInit(e: KeyboardEvent): Init {
  return {
    bubbles: true,
    cancelable: true,
    composed: true,
    view: e.view,
    key: e.key,
    code: e.code,
    location: e.location,
    repeat: e.repeat,
    ctrlKey: e.ctrlKey,
    shiftKey: e.shiftKey,
    altKey: e.altKey,
    metaKey: e.metaKey,
  };
}

type Field = HTMLInputElement | HTMLTextAreaElement;

function isField(node: unknown): node is Field {
  return (
    (typeof HTMLTextAreaElement !== "undefined" && node instanceof HTMLTextAreaElement) ||
    (typeof HTMLInputElement !== "undefined" && node instanceof HTMLInputElement)
  );
}

/** Puts `value` (not empty) into `field` the way an edit does: the field's
 * value changes and an input event tells its owner. The field is first
 * emptied through its own setter, so an owner that keeps the last value it
 * saw (as React does for controlled fields) sees a change. */
function handOver(field: Field, value: string, selection: [number | null, number | null, string | null]): void {
  const proto = Object.getPrototypeOf(field) as object;
  const setValue = Object.getOwnPropertyDescriptor(proto, "value")?.set;
  if (!setValue) return;
  field.value = "";
  setValue.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  const [start, end, direction] = selection;
  if (start !== null && end !== null) {
    try {
      field.setSelectionRange(start, end, (direction ?? "none") as "forward" | "backward" | "none");
    } catch {
      // A field kind without a selection.
    }
  }
}

/**
 * Holds input on `root`'s markup until `release`. `composer` finds the
 * composer's text area in the markup.
 */
export function holdInput(root: HTMLElement, composer: () => HTMLTextAreaElement | null): InputHold {
  const win = window;
  const held: Held[] = [];
  // Fields typed into, with where they were.
  const edited = new Map<Field, number[] | null>();
  let composing = false;
  let holding = true;
  let released: Promise<void> | null = null;

  const onPointer = (e: Event) => {
    if (!holding) return;
    e.stopPropagation();
    const target = e.target as Node | null;
    if (!target) return;
    const pointer = typeof PointerEvent !== "undefined" && e instanceof PointerEvent;
    const init = mouseInit(e as MouseEvent);
    if (pointer) {
      const p = e as PointerEvent;
      Object.assign(init, {
        pointerId: p.pointerId,
        pointerType: p.pointerType,
        isPrimary: p.isPrimary,
        width: p.width,
        height: p.height,
        pressure: p.pressure,
      });
    }
    held.push({ type: e.type, kind: pointer ? "pointer" : "mouse", target, path: pathOf(root, target), init });
  };

  const onKey = (e: Event) => {
    if (!holding) return;
    const k = e as KeyboardEvent;
    // A press that an input method is using is left to it, and so is
    // typing and editing in a field: what it does is the field's own.
    if (k.isComposing || k.keyCode === 229 || composing) return;
    if (isField(k.target) && !k.ctrlKey && !k.metaKey && !k.altKey && k.key !== "Enter" && k.key !== "Escape") return;
    e.stopPropagation();
    const area = composer();
    const composerEmpty = area === null || area.value === "";
    const shortcut = shortcutFor(k, { composing, composerEmpty, overlayOpen: false });
    const sends =
      area !== null &&
      k.target === area &&
      shouldSubmit({ key: k.key, keyCode: k.keyCode, isComposing: k.isComposing }, composing) &&
      (k.repeat || !composerEmpty);
    if ((shortcut !== null && shortcut !== "escape") || sends) e.preventDefault();
    const target = (k.target as Node | null) ?? win.document.body;
    held.push({ type: k.type, kind: "key", target, path: pathOf(root, target), init: keyInit(k) });
  };

  const onInput = (e: Event) => {
    if (isField(e.target) && !edited.has(e.target)) edited.set(e.target, pathOf(root, e.target));
  };
  // Focus does not bubble: on the window, only the window's own focus.
  const onFocus = () => {
    if (holding) composer()?.focus();
  };
  // The element last focused in the view, with where it was.
  let focused: { node: Node; path: number[] | null } | null = null;
  const onFocusIn = (e: Event) => {
    if (e.target instanceof Node && root.contains(e.target)) focused = { node: e.target, path: pathOf(root, e.target) };
  };
  const onCompositionStart = () => (composing = true);
  const onCompositionEnd = () => (composing = false);

  for (const type of POINTER_EVENTS) win.addEventListener(type, onPointer, true);
  for (const type of KEY_EVENTS) win.addEventListener(type, onKey, true);
  win.addEventListener("input", onInput, true);
  win.addEventListener("focus", onFocus);
  win.addEventListener("focusin", onFocusIn, true);
  win.addEventListener("compositionstart", onCompositionStart, true);
  win.addEventListener("compositionend", onCompositionEnd, true);

  const stop = () => {
    holding = false;
    for (const type of POINTER_EVENTS) win.removeEventListener(type, onPointer, true);
    for (const type of KEY_EVENTS) win.removeEventListener(type, onKey, true);
    win.removeEventListener("input", onInput, true);
    win.removeEventListener("focus", onFocus);
    win.removeEventListener("focusin", onFocusIn, true);
    win.removeEventListener("compositionstart", onCompositionStart, true);
    win.removeEventListener("compositionend", onCompositionEnd, true);
  };

  // The element that stands for `node` in the page's view: itself when the
  // page kept it, else the node in its place in a view drawn anew.
  const counterpart = (viewRoot: HTMLElement, node: Node, path: number[] | null): Node | null => {
    if (node.isConnected) return node;
    return path ? atPath(viewRoot, path, node) : null;
  };

  // Plays the held events again, one per task, so that the page draws what
  // each one did before the next (as between real presses). Input that comes
  // meanwhile is held behind them.
  const replay = (viewRoot: HTMLElement, done: () => void) => {
    const next = held.shift();
    if (!next) {
      stop();
      done();
      return;
    }
    const target = counterpart(viewRoot, next.target as Node, next.path) ?? (next.kind === "key" ? win.document.body : null);
    if (target) {
      holding = false;
      try {
        const Ctor = next.kind === "key" ? KeyboardEvent : next.kind === "pointer" ? PointerEvent : MouseEvent;
        target.dispatchEvent(new Ctor(next.type, next.init));
      } finally {
        holding = true;
      }
    }
    win.setTimeout(() => replay(viewRoot, done), 0);
  };

  return {
    release(viewRoot) {
      if (released) return released;
      // A view drawn anew took the focused element away: its counterpart
      // takes the focus.
      if (focused && !focused.node.isConnected) {
        const other = counterpart(viewRoot, focused.node, focused.path);
        if (other instanceof HTMLElement) other.focus();
      }
      for (const [field, path] of edited) {
        const other = counterpart(viewRoot, field, path);
        if (!isField(other) || field.value === "") continue;
        handOver(other, field.value, [field.selectionStart, field.selectionEnd, field.selectionDirection]);
      }
      edited.clear();
      released = new Promise((done) => win.setTimeout(() => replay(viewRoot, done), 0));
      return released;
    },
  };
}
