import { readChoice, THEME_KEY } from "./preferences";

// The theme's choice and how the document shows it. Nothing here needs the
// page's libraries: the start-up script applies the kept choice before the
// page's script runs, so the first frame has its colours.

/** The theme menu's choices: follow the desktop, or always light or dark. */
export const THEME_CHOICES = ["system", "light", "dark"] as const;
export type ThemeChoice = (typeof THEME_CHOICES)[number];
export type Theme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** The theme a choice gives while the desktop prefers dark (`systemDark`)
 * or not. */
export function resolveTheme(choice: ThemeChoice, systemDark: boolean): Theme {
  if (choice === "system") return systemDark ? "dark" : "light";
  return choice;
}

/** The choice to start with: the one kept from an earlier run, else the
 * desktop's preference. */
export function startTheme(): ThemeChoice {
  return readChoice(THEME_KEY, THEME_CHOICES) ?? "system";
}

/** The desktop's dark preference as a media query, where there is one. */
export function darkQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

/** Sets the root element's `dark` class (the stylesheet's dark variant) and
 * its color-scheme (form controls, scrollbars) for `choice`. */
export function applyTheme(choice: ThemeChoice): void {
  const theme = resolveTheme(choice, darkQuery()?.matches ?? false);
  const root = document.documentElement;
  root.classList.toggle("dark", theme === "dark");
  root.style.colorScheme = theme;
  root.dataset.theme = theme;
}
