import { describe, expect, it } from "vitest";
import { thinkingLevels } from "./thinkingLevels";

describe("thinkingLevels", () => {
  it.each([
    ["gemini-3-pro-preview", ["low", "high"]],
    ["gemini-3-flash-preview", ["minimal", "low", "medium", "high"]],
    ["gemini-3.1-flash-lite", ["minimal", "low", "medium", "high"]],
    ["gemini-flash-latest", ["minimal", "low", "medium", "high"]],
    ["gemini-pro-latest", ["low", "high"]],
    ["gemini-4-argon", ["low", "high"]],
    ["gemini-2.5-pro", ["low", "high"]],
    ["models/gemini-2.5-flash", ["minimal", "low", "medium", "high"]],
    ["gemini-2.0-flash", []],
    ["gemini-3.1-flash-image", []],
    ["gemini-nano-banana-2.1", []],
    ["gemma-3-27b-it", []],
  ])("%s", (model, levels) => {
    expect(thinkingLevels(model)).toEqual(levels);
  });
});
