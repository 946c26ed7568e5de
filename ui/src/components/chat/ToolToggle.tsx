import type { ReactNode } from "react";
import { cn } from "@/lib/utils";
import { Toggle } from "@/components/ui/toggle";
import { Tooltip } from "@/components/ui/tooltip";

// The kit's toggle in the composer's look: round, its own colours, and a
// disabled toggle that still shows the not-allowed cursor. The colours
// follow `on`, not the toggle's data-state, which a tooltip's trigger
// replaces with its own.
const look =
  "kestrel-no-drag flex h-8 w-8 min-w-0 rounded-full border-0 p-0 text-gray-600 hover:text-gray-600 disabled:pointer-events-auto disabled:cursor-not-allowed disabled:opacity-40 data-[state=on]:bg-blue-500/40 data-[state=on]:text-gray-600";
const onLook = "bg-blue-500/40 hover:bg-blue-500/40";
const offLook = "bg-transparent hover:bg-gray-200";

export interface ToolToggleProps {
  /** The accessible name, and the tooltip when `hint` is set. */
  label: string;
  hint?: boolean;
  on: boolean;
  onToggle: () => void;
  disabled?: boolean;
  testId?: string;
  children: ReactNode;
}

/** One of the composer's tool toggles (a pressed button while on). */
export function ToolToggle({ label, hint = false, on, onToggle, disabled = false, testId, children }: ToolToggleProps) {
  const toggle = (
    <Toggle
      aria-label={label}
      pressed={on}
      onPressedChange={onToggle}
      disabled={disabled}
      className={cn(look, on ? onLook : offLook)}
      data-testid={testId}
    >
      {children}
    </Toggle>
  );
  return hint ? <Tooltip content={label}>{toggle}</Tooltip> : toggle;
}
