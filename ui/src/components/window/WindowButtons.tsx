import { Maximize2, Minus, X } from "lucide-react";
import { runtime } from "@/bridge/bridge";
import { toggleMaximise } from "@/features/window/maximise";

const round =
  "flex h-[14px] w-[14px] items-center justify-center rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1";

/** The window's own buttons, drawn by the page where the shell draws none:
 * minimise, maximise or restore, and close (which quits). */
export function WindowButtons() {
  return (
    <div className="ml-2 flex items-center gap-2" data-testid="window-buttons">
      <button type="button" aria-label="Minimise" className={`${round} bg-green-500 text-green-900`} onClick={() => runtime.WindowMinimise()}>
        <Minus className="h-3 w-3" />
      </button>
      <button type="button" aria-label="Maximise" className={`${round} bg-amber-400 text-amber-900`} onClick={toggleMaximise}>
        <Maximize2 className="h-3 w-3" />
      </button>
      <button type="button" aria-label="Close" className={`${round} bg-red-500 text-red-900`} onClick={() => runtime.Quit()}>
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}
