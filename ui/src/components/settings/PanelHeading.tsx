import type { ReactNode } from "react";

/** A panel's heading: its title between two rules. */
export function PanelHeading({ children }: { children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 py-1 text-xs text-gray-500">
      <div className="h-px flex-1 bg-gray-200" />
      <span>{children}</span>
      <div className="h-px flex-1 bg-gray-200" />
    </div>
  );
}
