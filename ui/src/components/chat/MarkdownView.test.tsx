import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import { MarkdownView } from "./MarkdownView";

let fake: FakeBridge;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fake = installFakeBridge();
  writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

function draw(md: string) {
  return render(<MarkdownView text={md} />).container;
}

describe("MarkdownView code", () => {
  it("draws a span without line breaks as inline code", () => {
    const c = draw('Use `say "hi"` here.');
    const code = c.querySelector("code.kestrel-inline-code");
    expect(code?.textContent).toBe('say "hi"');
    expect(c.querySelector("[data-testid=code-block]")).toBeNull();
  });

  // The spaces of a code span are its content, also at the start of a line.
  it.each([
    ["after a soft line break", "` `\n`  `", [" ", "  "]],
    ["after a hard line break", "a\\\n`  b`", ["  b"]],
    ["after a break and indentation", "a\n   `  b `", [" b"]],
  ])("keeps the spaces of a code span %s", (_n, md, spans) => {
    const c = draw(md);
    expect([...c.querySelectorAll("code.kestrel-inline-code")].map((e) => e.textContent)).toEqual(spans);
  });

  it("draws a fenced block as a CodeBlock with its language and highlighting", () => {
    const c = draw("```python\nx = 1  # one\n```\n");
    const block = screen.getByTestId("code-block");
    expect(block.textContent).toContain("python");
    expect(c.querySelector(".token.comment")?.textContent).toBe("# one");
    expect(c.querySelector(".token.comment")).toHaveStyle({ color: "#6a9955" });
  });

  it.each([
    ["at the end of the text", "Intro\n\n```python\nx = 1  # one\n", true],
    ["with its closing fence still incomplete", "```python\nx = 1  # one\n``", true],
    ["in a quote that ends", "> ```python\n> x = 1  # one\n\nAfter", true],
    ["closed by its fence", "```python\nx = 1  # one\n```", false],
    ["closed by a longer fence", "````python\nx = 1  # one\n`````\nAfter", false],
    ["closed by the end of its list item", "- ```python\n  x = 1  # one\n  ```\n- next", false],
  ])("draws a fence %s as plain text only while it is open", (_name, md, open) => {
    const c = draw(md);
    const code = c.querySelector("code.kestrel-code");
    expect(code?.textContent).toContain("x = 1  # one");
    expect(code?.hasAttribute("data-open")).toBe(open);
    expect(c.querySelectorAll(".token.comment")).toHaveLength(open ? 0 : 1);
    expect(c.querySelector(".font-serif")?.textContent).toBe("python");
  });

  it("copies a block's code without its last line break", async () => {
    draw("```\nline one\nline two\n```\n");
    fireEvent.click(screen.getByRole("button", { name: "复制" }));
    expect(writeText).toHaveBeenCalledWith("line one\nline two");
  });

  it.each([
    ["no language", "```\nlet x = 1\n```\n", ""],
    ["an unknown language", "```nosuchlang\nlet x = 1\n```\n", "nosuchlang"],
  ])("draws plain code for %s", (_n, md, label) => {
    const c = draw(md);
    expect(c.querySelector(".font-serif")?.textContent).toBe(label);
    expect(c.querySelectorAll(".token.keyword")).toHaveLength(0);
    expect(c.querySelector("code.kestrel-code")?.textContent).toBe("let x = 1");
  });

  it("draws an empty fenced block as empty inline code", () => {
    const c = draw("```\n```\n");
    expect(c.querySelector("[data-testid=code-block]")).toBeNull();
    expect(c.querySelector("code.kestrel-inline-code")?.textContent).toBe("");
  });
});

describe("MarkdownView links, images and HTML", () => {
  // Only web and mail addresses reach the browser; a click on any other
  // link does nothing and its address shows on hover.
  it.each([
    ["https://example.com/x", [["https://example.com/x"]], null],
    ["mailto:a@b.c", [["mailto:a@b.c"]], null],
    ["javascript:alert(1)", [], "javascript:alert(1)"],
    ["relative/page.html", [], "relative/page.html"],
    ["/datainuserdisk//etc/passwd", [], "/datainuserdisk//etc/passwd"],
    // Decided on as the browser parses the address: backslashes are slashes
    // in a web address, and "//host" is the page's own scheme.
    ["https:\\\\host\\x", [["https://host/x"]], null],
    ["//host/x", [], "//host/x"],
    ["app://localhost/index.html", [], "app://localhost/index.html"],
    ["<>", [], null],
  ])("a link to %s opens %j in the browser, title %j, and never navigates", (href, opened, title) => {
    const c = draw(`[go](${href})`);
    const a = c.querySelector("a")!;
    expect(a.hasAttribute("href")).toBe(false);
    expect(a.getAttribute("title")).toBe(title);
    fireEvent.click(a);
    expect(fake.callsOf("BrowserOpenURL")).toEqual(opened);
  });

  it("a refused browser call is handled, not left as an unhandled rejection", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.reject("BrowserOpenURL", "only http, https and mailto addresses are opened");
    fireEvent.click(draw("[go](https://example.com)").querySelector("a")!);
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    warn.mockRestore();
  });

  it("a footnote link scrolls to its note within the same message", () => {
    const scrolled: Element[] = [];
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      const md = "Claim[^1].\n\n[^1]: The source.\n";
      draw(md);
      const second = draw(md);
      fireEvent.click(second.querySelector("a[data-footnote-ref]")!);
      expect(scrolled).toHaveLength(1);
      expect(second.contains(scrolled[0])).toBe(true);
      expect(scrolled[0].textContent).toContain("The source.");
      expect(fake.callsOf("BrowserOpenURL")).toEqual([]);
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });

  it.each([
    ["/datainuserdisk//home/u/.ssh/id_ed25519%00.png"],
    ["datainuserdisk/../datainuserdisk/x.png"],
    ["/x/../datainuserdisk/x.png"],
    ["/%2e%2e/datainuserdisk/x.png"],
    ["//localhost/datainuserdisk/x.png"],
    ["//host/x.png"],
    ["app://localhost/assets/x.png"],
    ["x.png"],
    ["/datainsqlitedb/../datainuserdisk/x.png"],
  ])("a reply never shows a disk image nor any other image of the page's origin: %s", (src) => {
    const img = draw(`![k](${src})`).querySelector("img")!;
    expect(img.hasAttribute("src")).toBe(false);
  });

  it("the user's own prompt shows its attachment images", () => {
    const c = render(<MarkdownView text="![](/datainuserdisk//home/u/a%20b.png) look" from="user" />).container;
    expect(c.querySelector("img")!.getAttribute("src")).toBe("/datainuserdisk//home/u/a%20b.png");
  });

  it("a web image is a placeholder naming its host that loads only when clicked", () => {
    const c = draw("![cat](https://img.example.com/c.png?q=secret)");
    expect(c.querySelector("img")).toBeNull();
    const button = screen.getByRole("button", { name: "来自 img.example.com 的图片，点击加载" });
    fireEvent.click(button);
    const img = c.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("https://img.example.com/c.png?q=secret");
    expect(img.getAttribute("alt")).toBe("cat");
    expect(img.style.width).toBe("40%");
  });

  it("an image address with backslashes is the web image the browser reads it as", () => {
    const c = draw("![img](https:\\\\host\\x.png)");
    expect(c.querySelector("img")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "来自 host 的图片，点击加载" }));
    expect(c.querySelector("img")!.getAttribute("src")).toBe("https://host/x.png");
  });

  it("a cleartext web image never loads", () => {
    const c = draw("![x](http://plain.example.com/p.png)");
    const placeholder = c.querySelector(".kestrel-web-image")!;
    expect(placeholder.textContent).toBe("未加载来自 plain.example.com 的图片：未加密（http）");
    fireEvent.click(placeholder);
    expect(c.querySelector("img")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("draws images at 40 % width with the address unchanged", () => {
    const img = draw("![pic](/datainsqlitedb/abc)").querySelector("img")!;
    expect(img.getAttribute("src")).toBe("/datainsqlitedb/abc");
    expect(img.style.width).toBe("40%");
    expect(img.getAttribute("alt")).toBe("pic");
  });

  it("shows HTML tags as text", () => {
    const c = draw("a <script>alert(1)</script> <img src=x> b");
    expect(c.querySelector("script")).toBeNull();
    expect(c.querySelector("img")).toBeNull();
    expect(c.textContent).toContain("<script>alert(1)</script>");
  });

  it("turns a line break inside a paragraph into a hard break", () => {
    expect(draw("one\ntwo").querySelectorAll("p br")).toHaveLength(1);
  });

  it("supports tables, strikethrough and task lists", () => {
    const c = draw("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n");
    expect(c.querySelectorAll("table td")).toHaveLength(2);
    expect(c.querySelector("del")?.textContent).toBe("gone");
    expect(c.querySelector("input[type=checkbox]")).toBeChecked();
  });
});

describe("MarkdownView mathematics", () => {
  it("typesets inline and display mathematics with MathML", () => {
    const c = draw("Inline $x^2$ here.\n\n$$\ny = 1\n$$\n");
    expect(c.querySelector("p .katex math")).not.toBeNull();
    expect(c.querySelector(".katex-display math[display=block]")).not.toBeNull();
  });

  it("typesets a math fence as display mathematics", () => {
    const c = draw("```math\na + b\n```\n");
    expect(c.querySelector(".katex-display")).not.toBeNull();
    expect(c.querySelector("[data-testid=code-block]")).toBeNull();
  });

  it("shows a formula that cannot be typeset as its source in #cc0000", () => {
    const err = draw("bad $\\frac{1}{$ end").querySelector(".katex-error") as HTMLElement;
    expect(err).not.toBeNull();
    expect(err.textContent).toBe("\\frac{1}{");
    expect(err.style.color).toBe("rgb(204, 0, 0)");
  });
});
