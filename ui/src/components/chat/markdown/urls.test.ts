import { describe, expect, it } from "vitest";
import { codeLanguage, replyAddress, sanitizeUrl, webAddress } from "./urls";

describe("sanitizeUrl", () => {
  it.each([
    ["https://example.com/a?b#c", "https://example.com/a?b#c"],
    ["HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"],
    ["mailto:a@b.c", "mailto:a@b.c"],
    ["ircs://irc.example.org", "ircs://irc.example.org"],
    ["xmpp:me@example.org", "xmpp:me@example.org"],
    ["/datainsqlitedb/abc", "/datainsqlitedb/abc"],
    ["relative/path:with-colon", "relative/path:with-colon"],
    ["?q=a:b", "?q=a:b"],
    ["#frag:x", "#frag:x"],
    ["javascript:alert(1)", ""],
    ["JavaScript:alert(1)", ""],
    ["data:text/html,<b>x</b>", ""],
    ["vbscript:msgbox", ""],
    ["file:///etc/passwd", ""],
  ])("%s -> %s", (url, expected) => expect(sanitizeUrl(url)).toBe(expected));
});

// Addresses as the web view parses them; "%5C" is what the Markdown parser
// makes of a backslash.
describe("replyAddress", () => {
  it.each([
    ["https://example.com/a b", false, "https://example.com/a%20b"],
    ["HTTPS://Example.COM", true, "https://example.com/"],
    ["https:%5C%5Chost%5Cx.png", true, "https://host/x.png"],
    ["https:\\\\host\\x.png", true, "https://host/x.png"],
    ["//host/x.png", true, ""],
    ["//host/x", false, ""],
    ["x.png", true, ""],
    ["/assets/index.js", false, ""],
    ["app://localhost/", false, ""],
    ["/datainsqlitedb/0f3c-9a", true, "/datainsqlitedb/0f3c-9a"],
    ["/datainsqlitedb/0f3c-9a", false, ""],
    ["/datainsqlitedb/../datainuserdisk/x.png", true, ""],
    ["#user-content-fn-1", false, "#user-content-fn-1"],
    ["#x", true, ""],
    ["mailto:a@b.c", false, "mailto:a@b.c"],
    ["mailto:a@b.c", true, ""],
    ["java%0Ascript:alert(1)", false, ""],
    [" javascript:alert(1)", false, ""],
    ["https://[::1", false, ""],
    ["https:%ZZ", false, ""],
  ])("%j (image %s) -> %j", (url, image, expected) => expect(replyAddress(url, image)).toBe(expected));
});

describe("webAddress", () => {
  it.each([
    ["https://example.com/x", "https://example.com/x"],
    ["http://example.com", "http://example.com/"],
    ["https:\\\\example.com\\x", "https://example.com/x"],
    ["javascript:alert(1)", null],
    ["//example.com/x", null],
    ["example.com/x", null],
    ["mailto:a@b.c", null],
    ["", null],
  ])("%j -> %j", (url, expected) => expect(webAddress(url)).toBe(expected));
});

describe("codeLanguage", () => {
  it.each([
    ["language-python", "python"],
    ["language-c++", "c"],
    ["language-objective_c x", "objective_c"],
    ["", ""],
    [undefined, ""],
  ])("%s -> %s", (cls, expected) => expect(codeLanguage(cls)).toBe(expected));
});
