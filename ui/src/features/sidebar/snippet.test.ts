import { describe, expect, it } from "vitest";
import { splitSnippet } from "./snippet";

describe("splitSnippet", () => {
  it.each([
    ["plain text", [{ text: "plain text", hit: false }]],
    [
      "a \u0002hit\u0003 b",
      [
        { text: "a ", hit: false },
        { text: "hit", hit: true },
        { text: " b", hit: false },
      ],
    ],
    [
      "\u0002公园\u0003散步",
      [
        { text: "公园", hit: true },
        { text: "散步", hit: false },
      ],
    ],
    [
      "<b>x</b> \u0002<img src=x>\u0003",
      [
        { text: "<b>x</b> ", hit: false },
        { text: "<img src=x>", hit: true },
      ],
    ],
    [
      "open \u0002to the end",
      [
        { text: "open ", hit: false },
        { text: "to the end", hit: true },
      ],
    ],
    [
      "stray\u0003 end",
      [
        { text: "stray", hit: false },
        { text: " end", hit: false },
      ],
    ],
    ["", []],
  ])("%j", (snippet, pieces) => {
    expect(splitSnippet(snippet)).toEqual(pieces);
  });
});
