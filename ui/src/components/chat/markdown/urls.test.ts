import { describe, expect, it } from "vitest";
import { codeLanguage, sanitizeUrl } from "./urls";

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

describe("codeLanguage", () => {
  it.each([
    ["language-python", "python"],
    ["language-c++", "c"],
    ["language-objective_c x", "objective_c"],
    ["", ""],
    [undefined, ""],
  ])("%s -> %s", (cls, expected) => expect(codeLanguage(cls)).toBe(expected));
});
