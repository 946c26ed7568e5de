import * as React from "react";
import { assignRef, useFieldClipboard } from "@/lib/clipboard";
import { cn } from "@/lib/utils";

export interface TextareaProps extends React.TextareaHTMLAttributes<HTMLTextAreaElement> {
  /** Receives the field's new value after a macOS paste or cut shortcut. */
  CustomPaste?: (value: string) => void;
  /** Reads the clipboard for a macOS paste shortcut (the host's clipboard). */
  readClipboard?: () => Promise<string>;
  /** Offered every pasted text first; when it returns true the owner took
   * the text and the field is left as it was. */
  takePaste?: (text: string) => boolean;
}

export const Textarea = React.forwardRef<HTMLTextAreaElement, TextareaProps>(
  ({ className, CustomPaste, readClipboard, takePaste, onPaste, ...props }, ref) => {
    const local = React.useRef<HTMLTextAreaElement | null>(null);
    useFieldClipboard(local, CustomPaste, readClipboard, takePaste);
    const paste = (e: React.ClipboardEvent<HTMLTextAreaElement>) => {
      onPaste?.(e);
      if (e.defaultPrevented || !takePaste) return;
      if (takePaste(e.clipboardData?.getData("text/plain") ?? "")) e.preventDefault();
    };
    return (
      <textarea
        ref={(el) => {
          local.current = el;
          assignRef(ref, el);
        }}
        className={cn(
          "flex min-h-16 w-full rounded-md border border-input bg-transparent px-3 py-2 text-base shadow-sm [field-sizing:content] placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 md:text-sm",
          className,
        )}
        {...props}
        onPaste={paste}
      />
    );
  },
);
Textarea.displayName = "Textarea";
