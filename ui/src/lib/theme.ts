import { useSyncExternalStore } from "react";
import { app } from "@/bridge/bridge";
import { rememberChoice, THEME_KEY } from "./preferences";
import { applyTheme as apply, darkQuery, startTheme, type ThemeChoice } from "./themeChoice";

export { resolveTheme, startTheme, THEME_CHOICES, type Theme, type ThemeChoice } from "./themeChoice";

let current: ThemeChoice = "system";
const listeners = new Set<() => void>();
let watching: MediaQueryList | null = null;

// The desktop's preference changed: a page following it changes with it.
function onSystemChange(): void {
  if (current === "system") apply(current);
  listeners.forEach((l) => l());
}

/** Tells the host which scheme its own parts (file dialogs, the web view's
 * prefers-color-scheme) follow. A host that cannot follow leaves them as
 * they are. */
function tellHost(choice: ThemeChoice): void {
  try {
    void app.SetColorScheme(choice).catch(() => {});
  } catch {
    // No host (the page opened on its own): nothing to tell.
  }
}

/** Applies the kept choice before the page's first paint and follows the
 * desktop's preference from then on. The host hears only of a choice other
 * than "system", which is already what its parts follow. */
export function initTheme(): ThemeChoice {
  current = startTheme();
  apply(current);
  const query = darkQuery();
  if (query !== watching) {
    watching?.removeEventListener("change", onSystemChange);
    watching = query;
    watching?.addEventListener("change", onSystemChange);
  }
  if (current !== "system") tellHost(current);
  return current;
}

/** Switches to `choice`, keeps it for the next start and tells the host. */
export function chooseTheme(choice: ThemeChoice): void {
  current = choice;
  rememberChoice(THEME_KEY, choice);
  apply(choice);
  tellHost(choice);
  listeners.forEach((l) => l());
}

export function currentThemeChoice(): ThemeChoice {
  return current;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The current choice, redrawn when it changes. */
export function useThemeChoice(): ThemeChoice {
  return useSyncExternalStore(subscribe, currentThemeChoice, currentThemeChoice);
}
