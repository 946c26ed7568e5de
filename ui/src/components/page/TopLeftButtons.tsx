import type { ReactNode } from "react";
import { MessageCircleMore, PanelLeft } from "lucide-react";
import { cn } from "@/lib/utils";

/** Look of each top-left button: round, 32 px, borderless, transparent until hovered. */
export const topLeftButtonClass =
  "flex h-8 w-8 items-center justify-center rounded-full border-0 bg-transparent text-gray-500 transition-colors hover:bg-gray-200/70 focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring";

/** Where the row sits: on macOS it leaves room for the system's window buttons. */
export function topLeftRowLayout(isMac: boolean): { left: number; gap: number } {
  return isMac ? { left: 80, gap: 4 } : { left: 40, gap: 14 };
}

export interface TopLeftButtonsProps {
  isMac: boolean;
  /** The settings trigger, rendered first. */
  settingsTrigger: ReactNode;
  onToggleSidebar: () => void;
  onNewSession: () => void;
}

/** The three buttons floating over the window's top-left corner. */
export function TopLeftButtons({ isMac, settingsTrigger, onToggleSidebar, onNewSession }: TopLeftButtonsProps) {
  const { left, gap } = topLeftRowLayout(isMac);
  return (
    <div
      data-testid="top-left-buttons"
      className="fixed z-40 flex items-center"
      style={{ top: 2, left, gap }}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {settingsTrigger}
      <button type="button" aria-label="Toggle sidebar" className={cn(topLeftButtonClass)} onClick={onToggleSidebar}>
        <PanelLeft className="h-6 w-6" strokeWidth={1.5} />
      </button>
      <button type="button" aria-label="New session" className={cn(topLeftButtonClass)} onClick={onNewSession}>
        <MessageCircleMore className="h-6 w-6" strokeWidth={1.5} />
      </button>
    </div>
  );
}
