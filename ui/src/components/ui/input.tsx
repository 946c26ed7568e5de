import * as React from "react";
import { assignRef, useFieldClipboard } from "@/lib/clipboard";
import { cn } from "@/lib/utils";

export interface InputProps extends React.InputHTMLAttributes<HTMLInputElement> {
  /** Receives the field's new value after a macOS paste or cut shortcut. */
  customPaste?: (value: string) => void;
  /** Reads the clipboard for a macOS paste shortcut (the host's clipboard). */
  readClipboard?: () => Promise<string>;
}

export const Input = React.forwardRef<HTMLInputElement, InputProps>(({ className, type, customPaste, readClipboard, ...props }, ref) => {
  const local = React.useRef<HTMLInputElement | null>(null);
  useFieldClipboard(local, customPaste, readClipboard);
  return (
    <input
      type={type}
      ref={(el) => {
        local.current = el;
        assignRef(ref, el);
      }}
      className={cn(
        "flex h-9 w-full rounded-md border border-input bg-transparent px-3 py-1 text-base shadow-sm transition-colors selection:bg-primary selection:text-primary-foreground placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 md:text-sm",
        className,
      )}
      {...props}
    />
  );
});
Input.displayName = "Input";
