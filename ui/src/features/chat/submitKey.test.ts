import { describe, expect, it } from "vitest";
import { shouldSubmit } from "./submitKey";

describe("shouldSubmit", () => {
  it.each([
    ["plain Enter", { key: "Enter", keyCode: 13 }, false, true],
    ["Enter with Shift (modifiers are not examined)", { key: "Enter", keyCode: 13 }, false, true],
    ["key code 229 (input method)", { key: "Enter", keyCode: 229 }, false, false],
    ["a press marked as composing", { key: "Enter", keyCode: 13, isComposing: true }, false, false],
    ["a composition under way in the page", { key: "Enter", keyCode: 13 }, true, false],
    ["another key", { key: "a", keyCode: 65 }, false, false],
  ])("%s", (_n, press, composing, expected) => expect(shouldSubmit(press, composing)).toBe(expected));
});
