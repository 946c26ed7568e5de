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

  it("draws a fenced block as a CodeBlock with its language and highlighting", () => {
    const c = draw("```python\nx = 1  # one\n```\n");
    const block = screen.getByTestId("code-block");
    expect(block.textContent).toContain("python");
    expect(c.querySelector(".token.comment")?.textContent).toBe("# one");
    expect(c.querySelector(".token.comment")).toHaveStyle({ color: "#6a9955" });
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
  it.each([
    ["https://example.com/x", "https://example.com/x"],
    ["javascript:alert(1)", ""],
  ])("a link to %s opens %j in the browser and never navigates", (href, opened) => {
    const c = draw(`[go](${href})`);
    const a = c.querySelector("a")!;
    expect(a.hasAttribute("href")).toBe(false);
    fireEvent.click(a);
    expect(fake.callsOf("BrowserOpenURL")).toEqual([[opened]]);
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
