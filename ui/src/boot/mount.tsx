import { startTransition } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import type { EngineStart } from "@/features/page/flows";
import type { ThemeChoice } from "@/lib/themeChoice";
import type { BootHandoff } from "./handoff";
import { Page } from "./Page";

export const PAGE_RUNNING_MARK = "kestrel-page-running";

/**
 * Draws the page into `container`, whose content is the start-up script's
 * markup when `boot` says it drew one. That markup is the page's own first
 * view when it was drawn for the language and theme choice the page starts
 * with: the page then takes it over as it is, in one pass (the engine's
 * replies are in; input meanwhile is held by the start-up script).
 * Otherwise it stays until the page's first drawing replaces it in one go,
 * drawn in slices as a transition so that the engine's replies are taken
 * between them. Either way the held input goes to the page once its first
 * view is there. Answers whether the markup was taken over.
 */
export function mountPage(
  container: HTMLElement,
  boot: BootHandoff | null,
  engineStart: Promise<EngineStart>,
  start: { language: string; theme: ThemeChoice },
): boolean {
  // "kestrel-page-running" marks the moment the page answers input itself:
  // its first view is drawn and any held input has been played to it.
  const running = () => performance.mark(PAGE_RUNNING_MARK);
  const page = (
    <Page
      engineStart={engineStart}
      windowShown={boot?.windowShown}
      onFirstCommit={() => void Promise.resolve(boot?.takeOver(container)).then(running, running)}
    />
  );
  const drawn = boot?.drawn;
  if (drawn && drawn.language === start.language && drawn.theme === start.theme) {
    hydrateRoot(container, page, {
      onRecoverableError: (error) => console.warn("the first view was drawn again:", error),
    });
    return true;
  }
  const root = createRoot(container);
  startTransition(() => root.render(page));
  return false;
}
