import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";

// The stack's script arrives later than the first drawing: a stand-in loader
// that the test releases.
const loader = vi.hoisted(() => {
  const state: { arrived: unknown; release: (() => void) | undefined } = { arrived: undefined, release: undefined };
  return state;
});

vi.mock("virtual:kestrel-markdown", async () => {
  const entry = await import("./markdown/stack");
  const arrival = new Promise<void>((resolve) => {
    loader.release = () => {
      loader.arrived = entry;
      resolve();
    };
  });
  return {
    fetchStack: () => arrival,
    load: () => loader.arrived,
    ready: () => arrival.then(() => entry),
  };
});

describe("LazyMarkdownView before its stack has arrived", () => {
  it("shows the text as it stands, then draws it once the stack is there", async () => {
    const { LazyMarkdownView } = await import("./LazyMarkdownView");
    const { container } = render(<LazyMarkdownView text={"**bold** and `code`"} />);
    expect(container.textContent).toBe("**bold** and `code`");
    expect(container.querySelector("strong")).toBeNull();

    await act(async () => loader.release!());
    expect(container.querySelector("strong")?.textContent).toBe("bold");
    expect(container.querySelector("code")?.textContent).toBe("code");

    // Drawn at once from then on.
    const later = render(<LazyMarkdownView text="*em*" />);
    expect(later.container.querySelector("em")?.textContent).toBe("em");
  });
});
