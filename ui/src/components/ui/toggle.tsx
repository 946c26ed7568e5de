import * as React from "react";
import * as TogglePrimitive from "@radix-ui/react-toggle";
import { cn } from "@/lib/utils";

type Size = "default" | "sm" | "lg";
const sizes: Record<Size, string> = { default: "h-9 min-w-9 px-2", sm: "h-8 min-w-8 px-1.5", lg: "h-10 min-w-10 px-2.5" };

export function toggleVariants({
  size = "default",
  variant = "default",
  className,
}: { size?: Size; variant?: "default" | "outline"; className?: string } = {}): string {
  return cn(
    "inline-flex items-center justify-center gap-2 rounded-md text-sm font-medium transition-colors hover:bg-muted hover:text-muted-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50 data-[state=on]:bg-accent data-[state=on]:text-accent-foreground [&_svg]:pointer-events-none [&_svg]:shrink-0",
    variant === "outline" ? "border border-input bg-transparent shadow-sm" : "bg-transparent",
    sizes[size],
    className,
  );
}

export const Toggle = React.forwardRef<
  React.ElementRef<typeof TogglePrimitive.Root>,
  React.ComponentPropsWithoutRef<typeof TogglePrimitive.Root> & { size?: Size; variant?: "default" | "outline" }
>(({ className, size, variant, ...props }, ref) => (
  <TogglePrimitive.Root ref={ref} className={toggleVariants({ size, variant, className })} {...props} />
));
Toggle.displayName = TogglePrimitive.Root.displayName;
