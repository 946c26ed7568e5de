import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { act, render, screen, within } from "@testing-library/react";
import { MessageList, type MessageListHandle } from "./MessageList";
import type { DisplayMessage } from "@/features/chat/messages";

// Drawing any Markdown block that holds "BOOM" throws, as a fault in the
// Markdown stack would.
vi.mock("./markdown/render", async (importOriginal) => {
  const real = await importOriginal<typeof import("./markdown/render")>();
  const check = (text: string) => {
    if (text.includes("BOOM")) throw new Error("drawing failed");
  };
  return {
    renderMarkdown: (source: string) => {
      check(source);
      return real.renderMarkdown(source);
    },
    renderTree: (tree: Parameters<typeof real.renderTree>[0]) => {
      check(JSON.stringify(tree));
      return real.renderTree(tree);
    },
  };
});

const user = (id: string, message: string): DisplayMessage => ({ id, role: "user", message });
const model = (id: string, message: string, extra: Partial<DisplayMessage> = {}): DisplayMessage => ({
  id,
  role: "model",
  message,
  isError: false,
  errInfo: "",
  finished: true,
  ...extra,
});

describe("a message that cannot be drawn", () => {
  it("shows as plain text with a notice; the rest of the page is drawn", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const ref = createRef<MessageListHandle>();
      render(<MessageList ref={ref} />);
      const box = screen.getByTestId("message-list");
      act(() =>
        ref.current!.loadMsgs([
          user("u1", "first *question*"),
          model("m1", "a **BOOM** reply\nsecond line"),
          user("u2", "BOOM prompt"),
          model("m2", "fine **reply**"),
        ]),
      );
      const [, bad, badPrompt, good] = [...box.querySelectorAll<HTMLElement>("[data-role]")];
      expect(box.querySelector("[data-role=user] em")?.textContent).toBe("question");
      expect(good.querySelector("strong")?.textContent).toBe("reply");
      for (const [entry, text] of [
        [bad, "a **BOOM** reply\nsecond line"],
        [badPrompt, "BOOM prompt"],
      ] as const) {
        expect(entry.querySelector(".whitespace-pre-wrap")?.textContent).toBe(text);
        expect(within(entry).getByTestId("render-failed").textContent).toBe("此消息无法排版，以纯文本显示。");
      }
      expect(errors).toHaveBeenCalled();

      // Its next version (a streamed piece) is drawn again when it can be.
      act(() => ref.current!.loadMsgs([user("u1", "first *question*"), model("m1", "now **drawn**")]));
      expect(box.querySelector("[data-role=model] strong")?.textContent).toBe("drawn");
      expect(within(box).queryByTestId("render-failed")).toBeNull();
    } finally {
      errors.mockRestore();
    }
  });
});
