import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { ToolToggle } from "./ToolToggle";

// A tooltip's trigger sets its own data-state on the toggle, so the pressed
// look must not hang on the toggle's.
describe("ToolToggle", () => {
  it.each([{ hint: false }, { hint: true }])("shows pressed while on and plain while off (hint: $hint)", ({ hint }) => {
    const onToggle = vi.fn();
    const { rerender } = render(
      <ToolToggle label="Tool" hint={hint} on={false} onToggle={onToggle}>
        T
      </ToolToggle>,
    );
    const button = screen.getByRole("button", { name: "Tool" });
    expect(button.getAttribute("aria-pressed")).toBe("false");
    expect(button.classList.contains("bg-blue-500/40")).toBe(false);
    fireEvent.click(button);
    expect(onToggle).toHaveBeenCalledTimes(1);

    rerender(
      <ToolToggle label="Tool" hint={hint} on onToggle={onToggle}>
        T
      </ToolToggle>,
    );
    expect(button.getAttribute("aria-pressed")).toBe("true");
    expect(button.classList.contains("bg-blue-500/40")).toBe(true);
  });
});
