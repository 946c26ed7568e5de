import { useEffect, useState } from "react";
import { renderToString } from "react-dom/server";
import { createRoot, hydrateRoot, type Root } from "react-dom/client";
import { act, fireEvent, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { holdInput, type InputHold } from "./inputHold";

// A stand-in for the page: a controlled composer that sends on Enter, a
// button, and a window shortcut, all of which exist only once the page's
// script has taken the markup over.
function Fixture({ log, onCommit }: { log: string[]; onCommit?: () => void }) {
  const [text, setText] = useState("");
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.defaultPrevented && e.ctrlKey && e.key === "n") log.push("new session");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [log]);
  useEffect(() => {
    onCommit?.();
  }, [onCommit]);
  return (
    <div>
      <textarea
        data-testid="composer-input"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && text !== "") {
            e.preventDefault();
            log.push("send " + text);
            setText("");
          }
        }}
      />
      <button type="button" onPointerDown={() => log.push("pointerdown")} onClick={() => log.push("click")}>
        go
      </button>
      <output data-testid="mirror">{text}</output>
    </div>
  );
}

let container: HTMLElement;
let root: Root | null;
let log: string[];
let hold: InputHold;

const area = () => container.querySelector("textarea")!;
const button = () => container.querySelector("button")!;
const mirror = () => container.querySelector("output")!.textContent;

/** What the user types before the page runs: the field changes and tells
 * of it, as a real key press does. */
function typeNatively(el: HTMLTextAreaElement, text: string) {
  el.focus();
  for (const ch of text) {
    const down = fireEvent.keyDown(el, { key: ch });
    if (down) {
      el.value += ch;
      fireEvent.input(el);
    }
    fireEvent.keyUp(el, { key: ch });
  }
}

function press(el: Element, init: KeyboardEventInit): boolean {
  return el.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
}

function clickNatively(el: Element) {
  fireEvent.pointerDown(el);
  fireEvent.mouseDown(el);
  fireEvent.pointerUp(el);
  fireEvent.mouseUp(el);
  fireEvent.click(el);
}

beforeEach(() => {
  log = [];
  container = document.createElement("div");
  container.innerHTML = renderToString(<Fixture log={[]} />);
  document.body.append(container);
  hold = holdInput(container, () => container.querySelector("textarea"));
  root = null;
});
afterEach(async () => {
  // Every held event played again: the hold listens no more.
  await hold.release(container);
  act(() => root?.unmount());
  document.body.innerHTML = "";
});

async function takeOver(how: "hydrate" | "replace" = "hydrate") {
  const page = <Fixture log={log} onCommit={() => void hold.release(container)} />;
  await act(async () => {
    if (how === "hydrate") root = hydrateRoot(container, page);
    else {
      root = createRoot(container);
      root.render(page);
    }
  });
}

describe("input on the first view before the page runs", () => {
  it("typed text stays and the page holds it as its own", async () => {
    typeNatively(area(), "hello");
    await takeOver();
    await waitFor(() => expect(mirror()).toBe("hello"));
    expect(area().value).toBe("hello");
    expect(document.activeElement).toBe(area());
  });

  it("a click is played again once, after the page took over, and nothing sees it before", async () => {
    const early: string[] = [];
    const spy = (e: Event) => early.push(e.type);
    container.addEventListener("click", spy);
    clickNatively(button());
    expect(early).toEqual([]);
    container.removeEventListener("click", spy);
    await takeOver();
    await waitFor(() => expect(log).toEqual(["pointerdown", "click"]));
  });

  it("Enter in the composer holding text is kept from the field and sends it once the page runs", async () => {
    typeNatively(area(), "hi");
    expect(press(area(), { key: "Enter" })).toBe(false);
    expect(area().value).toBe("hi");
    await takeOver();
    await waitFor(() => expect(log).toEqual(["send hi"]));
    await waitFor(() => expect(mirror()).toBe(""));
  });

  it.each([
    ["a page shortcut", { key: "n", ctrlKey: true }, false, ["new session"]],
    ["Enter in an empty composer", { key: "Enter" }, true, []],
    ["a letter", { key: "a" }, true, []],
  ])("%s: its default is prevented only when the page would prevent it", async (_, init, keepsDefault, after) => {
    expect(press(area(), init)).toBe(keepsDefault);
    await takeOver();
    await waitFor(() => expect(log).toEqual(after));
  });

  it("a press an input method is composing with is left to it and not played again", async () => {
    fireEvent.compositionStart(area());
    expect(press(area(), { key: "n", ctrlKey: true })).toBe(true);
    fireEvent.compositionEnd(area());
    await takeOver();
    await new Promise((r) => setTimeout(r, 20));
    expect(log).toEqual([]);
  });

  it("the window's focus goes to the composer", () => {
    expect(document.activeElement).not.toBe(area());
    window.dispatchEvent(new FocusEvent("focus"));
    expect(document.activeElement).toBe(area());
  });

  it("when the page draws its view anew, the text, the focus and the click go to the new elements", async () => {
    const oldArea = area();
    typeNatively(oldArea, "draft");
    clickNatively(button());
    oldArea.focus();
    await takeOver("replace");
    expect(area()).not.toBe(oldArea);
    await waitFor(() => expect(mirror()).toBe("draft"));
    expect(document.activeElement).toBe(area());
    await waitFor(() => expect(log).toEqual(["pointerdown", "click"]));
  });

  it("after the handover input goes straight to the page, and a second release changes nothing", async () => {
    clickNatively(button());
    await takeOver();
    await waitFor(() => expect(log).toEqual(["pointerdown", "click"]));
    hold.release(container);
    fireEvent.click(button());
    await new Promise((r) => setTimeout(r, 20));
    expect(log).toEqual(["pointerdown", "click", "click"]);
  });
});
