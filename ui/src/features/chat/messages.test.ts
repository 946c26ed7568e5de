import { describe, expect, it } from "vitest";
import type { GeminiMessageRecord } from "@/bridge/types";
import {
  appendLast,
  awaitingReply,
  baseName,
  continueReply,
  errorMarkdown,
  recordToDisplay,
  replyNotice,
  startReply,
  userBubbleMarkdown,
  type DisplayMessage,
} from "./messages";

const prompt: DisplayMessage = { id: "p1", role: "user", message: "hi", files: [{ path: "/a.png", fileType: "img" }] };
const reply: DisplayMessage = { id: "r1", role: "model", message: "Hel", isError: false, errInfo: "", finished: false };

describe("appendLast", () => {
  it.each<[string, DisplayMessage[], DisplayMessage, DisplayMessage[]]>([
    ["an empty list becomes the piece", [], { ...reply, message: "x" }, [{ ...reply, message: "x" }]],
    ["text is added to the last entry", [prompt, reply], { ...reply, message: "lo" }, [prompt, { ...reply, message: "Hello" }]],
    [
      "the closing piece keeps the text and sets finished",
      [prompt, reply],
      { ...reply, message: "", finished: true },
      [prompt, { ...reply, message: "Hel", finished: true }],
    ],
    [
      "error fields come from the piece",
      [prompt, reply],
      { ...reply, message: "", isError: true, errInfo: "boom" },
      [prompt, { ...reply, message: "Hel", isError: true, errInfo: "boom" }],
    ],
    [
      "id and role come from the piece, files are not carried over",
      [prompt],
      { id: "r2", role: "model", message: "!", finished: false },
      [{ id: "r2", role: "model", message: "hi!", finished: false }],
    ],
  ])("%s", (_name, list, piece, expected) => {
    const before = JSON.stringify(list);
    expect(appendLast(list, piece)).toEqual(expected);
    expect(JSON.stringify(list)).toBe(before);
  });

  it("keeps the earlier entries as the same objects", () => {
    const out = appendLast([prompt, reply], { ...reply, message: "x" });
    expect(out[0]).toBe(prompt);
  });
});

describe("replies by id", () => {
  const p2: DisplayMessage = { id: "p2", role: "user", message: "again" };
  it.each<[string, (l: DisplayMessage[]) => DisplayMessage[], DisplayMessage[], DisplayMessage[] | "same"]>([
    ["a reply starts right after its prompt", (l) => startReply(l, "p1", reply), [prompt, p2], [prompt, reply, p2]],
    ["a reply whose prompt is not on screen is dropped", (l) => startReply(l, "gone", reply), [p2], "same"],
    ["an id that is not a prompt starts nothing", (l) => startReply(l, "r1", { ...reply, id: "r9" }), [prompt, reply], "same"],
    [
      "a reply already on screen is continued, not started twice",
      (l) => startReply(l, "p1", { ...reply, message: "lo" }),
      [prompt, reply],
      [prompt, { ...reply, message: "Hello" }],
    ],
    [
      "a piece continues the entry with its id, not the last one",
      (l) => continueReply(l, { ...reply, message: "lo", finished: true }),
      [prompt, reply, p2],
      [prompt, { ...reply, message: "Hello", finished: true }, p2],
    ],
    ["a piece of a reply not on screen is dropped", (l) => continueReply(l, { ...reply, id: "r9" }), [prompt, reply], "same"],
    [
      "the end told again once a kept write is stored takes the not-saved notice back",
      (l) => continueReply(l, { ...reply, message: "", isError: false, errInfo: "", finished: true }),
      [prompt, { ...reply, message: "Hello", isError: true, errInfo: "not saved: database or disk is full", finished: true }],
      [prompt, { ...reply, message: "Hello", isError: false, errInfo: "", finished: true }],
    ],
  ])("%s", (_n, apply, list, expected) => {
    const out = apply(list);
    if (expected === "same") expect(out).toBe(list);
    else expect(out).toEqual(expected);
  });
});

describe("awaitingReply (parity of the list length)", () => {
  it.each([
    [0, false],
    [1, true],
    [2, false],
    [3, true],
  ])("%i entries -> %s", (n, expected) => expect(awaitingReply(n)).toBe(expected));
});

describe("baseName", () => {
  it.each([
    ["/home/u/docs/report.pdf", "report.pdf"],
    ["C:\\Users\\u\\pic.png", "pic.png"],
    ["dir\\a/b.png", "a/b.png"],
    ["plain.txt", "plain.txt"],
    ["/trailing/", ""],
  ])("%s -> %s", (path, expected) => expect(baseName(path)).toBe(expected));
});

describe("userBubbleMarkdown", () => {
  it("puts images before the text, the last one first, one space per image at the end", () => {
    const md = userBubbleMarkdown("look", [
      { path: "/p/one.png", fileType: "img" },
      { path: "/p/notes.pdf", fileType: "doc" },
      { path: "/p/two.jpg", fileType: "img" },
    ]);
    expect(md).toBe("![](/datainuserdisk//p/two.jpg) ![](/datainuserdisk//p/one.png) look  ");
  });

  it.each([
    ["no files", null],
    ["documents only", [{ path: "/x.pdf", fileType: "doc" }]],
  ])("leaves the text alone with %s", (_n, files) => expect(userBubbleMarkdown("text", files)).toBe("text"));

  it("encodes characters a link address cannot hold", () => {
    expect(userBubbleMarkdown("", [{ path: "/my pics/a (1).png", fileType: "img" }])).toBe(
      "![](/datainuserdisk//my%20pics/a%20(1).png)  ".replace("(1)", "%281%29"),
    );
  });
});

describe("errorMarkdown", () => {
  it("is a bold label and a quoted error", () => {
    expect(errorMarkdown("Request failed, error message", "quota exceeded")).toBe("**Request failed, error message:**\n> quota exceeded");
  });
});

describe("recordToDisplay", () => {
  it("maps the stored fields", () => {
    const r: GeminiMessageRecord = {
      ID: 7,
      Time: 1,
      Role: "model",
      Message: "m",
      IsError: true,
      ErrInfo: "e",
      Uuid: "s",
      MsgUUID: "u",
      HasExtFiles: false,
      ResponseIsError: false,
      Finished: true,
      files: null,
    };
    expect(recordToDisplay(r)).toEqual({ role: "model", message: "m", id: "u", isError: true, errInfo: "e", files: null, finished: true });
  });

  it.each<[string, Partial<GeminiMessageRecord>, boolean]>([
    ["left unfinished: drawn whole", { ErrInfo: "unfinished" }, true],
    ["failed", { IsError: true, ErrInfo: "unfinished" }, false],
    ["not finished for another reason", { ErrInfo: "reply ended: SAFETY" }, false],
    ["a prompt", { Role: "user", ErrInfo: "unfinished" }, false],
  ])("a record %s", (_n, fields, finished) => {
    const r: GeminiMessageRecord = {
      ID: 1,
      Time: 1,
      Role: "model",
      Message: "so far",
      IsError: false,
      ErrInfo: "",
      Uuid: "s",
      MsgUUID: "u",
      HasExtFiles: false,
      ResponseIsError: false,
      Finished: false,
      files: null,
      ...fields,
    };
    expect(recordToDisplay(r).finished).toBe(finished);
  });
});

describe("replyNotice", () => {
  it.each([
    ["reply ended: SAFETY", { kind: "ended", key: "replyEnded", rest: "SAFETY" }],
    ["older images left out of the request: 2", { kind: "ended", key: "imagesLeftOut", rest: "2" }],
    ["stopped", { kind: "stopped", key: "stopped", rest: "" }],
    ["unfinished", { kind: "ended", key: "replyUnfinished", rest: "" }],
    ["something else", { kind: "ended", key: null, rest: "something else" }],
  ])("%s", (errInfo, notice) => {
    expect(replyNotice({ isError: false, errInfo })).toEqual(notice);
  });
});
