import { describe, expect, it } from "vitest";
import { extrasById, formatCount, mergeExtra, retryDelaySeconds, searchEntryDocument, urlWasRead } from "./extras";

const usage = { promptTokenCount: 1, candidatesTokenCount: 2, thoughtsTokenCount: 3, totalTokenCount: 6 };

describe("reply extras", () => {
  it.each([
    [
      "thought pieces are joined",
      [
        ["thought", "a "],
        ["thought", "b"],
      ],
      { thought: "a b" },
    ],
    [
      "usage replaces",
      [
        ["usage", { ...usage, totalTokenCount: 1 }],
        ["usage", usage],
      ],
      { usage },
    ],
    ["search entry kept as sent", [["search-entry", "<b>x</b>"]], { searchEntry: "<b>x</b>" }],
    [
      "url context without an address left out, a missing status empty",
      [["url-context", [{ url: "https://a", status: "URL_RETRIEVAL_STATUS_SUCCESS" }, { status: "x" }, { url: "https://b" }]]],
      {
        urls: [
          { url: "https://a", status: "URL_RETRIEVAL_STATUS_SUCCESS" },
          { url: "https://b", status: "" },
        ],
      },
    ],
    ["the answering model", [["model-version", "gemini-3.8-flash"]], { modelVersion: "gemini-3.8-flash" }],
    ["the finish message", [["finish-message", "Too close to a source."]], { finishMessage: "Too close to a source." }],
    [
      "citations without an address left out, missing fields empty",
      [["citations", [{ uri: "https://a", license: "MIT", startIndex: 1 }, { title: "no uri" }, { uri: "https://b", title: "B" }]]],
      {
        citations: [
          { uri: "https://a", title: "", license: "MIT" },
          { uri: "https://b", title: "B", license: "" },
        ],
      },
    ],
    [
      "the last new try replaces the one before",
      [
        ["retry", { attempt: 1, of: 3, delayMs: 1000 }],
        ["retry", { attempt: 2, of: 3, delayMs: 2000 }],
      ],
      { retry: { attempt: 2, of: 3 } },
    ],
    [
      "a quota refusal",
      [["quota", { message: "You exceeded your current quota", retryDelay: "22s" }]],
      { quota: { message: "You exceeded your current quota", retryDelay: "22s" } },
    ],
    ["a model no longer served", [["model-unavailable", { model: "gemini-2.0-flash" }]], { unavailableModel: "gemini-2.0-flash" }],
    [
      "new kinds of the wrong shape change nothing",
      [
        ["model-version", ""],
        ["finish-message", 3],
        ["citations", {}],
        ["retry", { attempt: "1" }],
        ["quota", { retryDelay: "1s" }],
        ["model-unavailable", { model: "" }],
      ],
      undefined,
    ],
    [
      "unknown kinds and wrong shapes change nothing",
      [
        ["other", "x"],
        ["thought", 5],
        ["usage", {}],
        ["url-context", "no"],
        ["search-entry", null],
      ],
      undefined,
    ],
  ])("%s", (_name, events, expected) => {
    let extras = undefined as ReturnType<typeof mergeExtra>;
    for (const [kind, data] of events as [string, unknown][]) extras = mergeExtra(extras, { kind, data });
    expect(extras).toEqual(expected);
  });

  it("groups a stored session's extras by reply, in order", () => {
    const byId = extrasById([
      { id: "m1", kind: "thought", data: "one" },
      { id: "m2", kind: "usage", data: usage },
      { id: "m1", kind: "usage", data: usage },
      { id: "m3", kind: "nothing", data: 1 },
    ]);
    expect([...byId.keys()]).toEqual(["m1", "m2"]);
    expect(byId.get("m1")).toEqual({ thought: "one", usage });
    expect(extrasById(null).size).toBe(0);
  });

  it("reads only a success as read", () => {
    expect(urlWasRead("URL_RETRIEVAL_STATUS_SUCCESS")).toBe(true);
    for (const s of ["URL_RETRIEVAL_STATUS_ERROR", "URL_RETRIEVAL_STATUS_PAYWALL", "URL_RETRIEVAL_STATUS_UNSAFE", ""])
      expect(urlWasRead(s)).toBe(false);
  });

  it("groups digits by language", () => {
    expect(formatCount(1234, "en")).toBe("1,234");
    expect(formatCount(1234567, "zh_CN")).toBe("1,234,567");
  });

  it("puts the content unchanged behind a policy of inline styles and images only", () => {
    const html = "<style>.c{color:red}</style><div class=c>x</div><script>alert(1)</script>";
    const doc = searchEntryDocument(html);
    expect(doc).toContain(`content="default-src 'none'; style-src 'unsafe-inline'; img-src data: https:"`);
    expect(doc.indexOf("Content-Security-Policy")).toBeLessThan(doc.indexOf(html));
    expect(doc).toContain(html);
  });
});

describe("retryDelaySeconds", () => {
  it.each([
    ["22s", 22],
    ["1.5s", 2],
    ["0s", 0],
    [" 3s ", 3],
    ["", null],
    ["22", null],
    ["1m", null],
  ])("%s", (text, seconds) => expect(retryDelaySeconds(text)).toBe(seconds));
});
