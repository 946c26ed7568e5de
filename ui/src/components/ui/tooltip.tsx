import * as React from "react";
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import { cn } from "@/lib/utils";

export const TooltipProvider = TooltipPrimitive.Provider;
export const TooltipRoot = TooltipPrimitive.Root;
export const TooltipTrigger = TooltipPrimitive.Trigger;

export const TooltipContent = React.forwardRef<
  React.ElementRef<typeof TooltipPrimitive.Content>,
  React.ComponentPropsWithoutRef<typeof TooltipPrimitive.Content>
>(({ className, sideOffset = 4, ...props }, ref) => (
  <TooltipPrimitive.Portal>
    <TooltipPrimitive.Content
      ref={ref}
      sideOffset={sideOffset}
      className={cn(
        "kit-pop z-50 overflow-hidden rounded-md bg-gray-800 px-3 py-1.5 text-xs text-white dark:border dark:border-gray-300 dark:bg-gray-100 dark:text-gray-900",
        className,
      )}
      {...props}
    />
  </TooltipPrimitive.Portal>
));
TooltipContent.displayName = TooltipPrimitive.Content.displayName;

export interface TooltipProps {
  /** The hint; nothing is shown while it is empty or absent. */
  content?: React.ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  children: React.ReactElement;
}

/** A hint shown on hover over one element, on the side the caller names. */
export function Tooltip({ content, side = "top", children }: TooltipProps) {
  const empty = content === undefined || content === null || content === "";
  // The structure stays the same with or without a hint, so the element is
  // never remounted when the hint comes and goes.
  return (
    <TooltipPrimitive.Provider delayDuration={300}>
      <TooltipPrimitive.Root open={empty ? false : undefined}>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        {empty ? null : <TooltipContent side={side}>{content}</TooltipContent>}
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
