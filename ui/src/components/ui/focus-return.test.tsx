import { useState } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "./dialog";
import { Sheet, SheetContent, SheetDescription, SheetTitle } from "./sheet";

vi.setConfig({ testTimeout: 30_000 });

// A dialog or sheet opened without a trigger (a shortcut, a menu item), as
// the page opens the delete and rename dialogs and the settings sheet.
function Page({ kind }: { kind: "dialog" | "sheet" }) {
  const [open, setOpen] = useState(false);
  const body = (
    <>
      <button type="button">inside</button>
    </>
  );
  return (
    <>
      <input data-testid="field" onKeyDown={(e) => e.key === "o" && setOpen(true)} />
      {kind === "dialog" ? (
        <Dialog open={open} onOpenChange={setOpen}>
          <DialogContent>
            <DialogTitle>t</DialogTitle>
            <DialogDescription>d</DialogDescription>
            {body}
          </DialogContent>
        </Dialog>
      ) : (
        <Sheet open={open} onOpenChange={setOpen}>
          <SheetContent>
            <SheetTitle>t</SheetTitle>
            <SheetDescription>d</SheetDescription>
            {body}
          </SheetContent>
        </Sheet>
      )}
    </>
  );
}

describe("focus return", () => {
  it.each(["dialog", "sheet"] as const)("a %s opened without a trigger holds the focus, and gives it back on close", async (kind) => {
    render(<Page kind={kind} />);
    const field = screen.getByTestId("field");
    field.focus();
    act(() => void fireEvent.keyDown(field, { key: "o" }));
    const dialog = await screen.findByRole("dialog");
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(field).toHaveFocus();
  });
});
