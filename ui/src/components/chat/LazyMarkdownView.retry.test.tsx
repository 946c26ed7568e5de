import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";

// A stand-in loader whose fetches the test fails or completes, forgetting a
// failed one as the page's loader does.
const loader = vi.hoisted(() => {
  const state = {
    arrived: undefined as unknown,
    attempts: [] as Array<{ arrive(): void; fail(): void }>,
  };
  return state;
});

vi.mock("virtual:kestrel-markdown", async () => {
  const entry = await import("./markdown/stack");
  let fetching: Promise<void> | undefined;
  const fetchStack = () =>
    (fetching ??= new Promise<void>((resolve, reject) => {
      loader.attempts.push({
        arrive: () => {
          loader.arrived = entry;
          resolve();
        },
        fail: () => {
          fetching = undefined;
          reject(new Error("could not load assets/markdown.js"));
        },
      });
    }));
  return {
    fetchStack,
    load: () => loader.arrived,
    ready: () => fetchStack().then(() => entry),
  };
});

describe("LazyMarkdownView when the stack's script fails to load", () => {
  it("tries again with the next message and then draws every waiting message", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const { LazyMarkdownView } = await import("./LazyMarkdownView");
      const first = render(<LazyMarkdownView text="**one**" />);
      expect(loader.attempts).toHaveLength(1);
      await act(async () => loader.attempts[0].fail());
      expect(errors).toHaveBeenCalled();
      expect(first.container.textContent).toBe("**one**");

      const second = render(<LazyMarkdownView text="**two**" />);
      expect(loader.attempts).toHaveLength(2);
      await act(async () => loader.attempts[1].arrive());
      expect(second.container.querySelector("strong")?.textContent).toBe("two");
      expect(first.container.querySelector("strong")?.textContent).toBe("one");
    } finally {
      errors.mockRestore();
    }
  });
});
