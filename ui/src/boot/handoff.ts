import type { EngineStart } from "@/features/page/flows";
import type { ThemeChoice } from "@/lib/themeChoice";

/**
 * What the start-up script (assets/boot.js, run before the page's script)
 * hands to the page's script: the first view it drew from the build's
 * markup, the engine's start-up it began, and whether it showed the window.
 */
export interface BootHandoff {
  /** The language and theme choice of the markup in the root element, or
   * null when the script drew nothing. */
  drawn: { language: string; theme: ThemeChoice } | null;
  /** The engine's part of start-up (`startEngine`), already settled. */
  engineStart: Promise<EngineStart>;
  /** The script showed the window: the engine started from stored settings. */
  windowShown: boolean;
  /** The page has drawn its first view into `root` (taking the markup over
   * or replacing it): what the user typed and pressed since the markup
   * appeared goes to it; settles once all of it has. */
  takeOver(root: HTMLElement): Promise<void>;
}

const SLOT = "__kestrelBoot";

type Slotted = { [SLOT]?: BootHandoff };

/** The start-up script leaves its handoff for the page's script. */
export function leaveHandoff(handoff: BootHandoff): void {
  (window as unknown as Slotted)[SLOT] = handoff;
}

/** The page's script takes the handoff (once); null when the page was
 * loaded without the start-up script (the development server, tests). */
export function takeHandoff(): BootHandoff | null {
  if (typeof window === "undefined") return null;
  const w = window as unknown as Slotted;
  const handoff = w[SLOT] ?? null;
  delete w[SLOT];
  return handoff;
}
