import { renderToString } from "react-dom/server";
import i18n, { initI18n, LANGUAGES, startLanguage } from "@/i18n";
import { LANGUAGE_KEY, rememberChoice, THEME_KEY } from "@/lib/preferences";
import { initTheme, THEME_CHOICES, type ThemeChoice } from "@/lib/theme";
import { packViews, viewKey, type FirstViews } from "./firstViews";
import { Page } from "./Page";

/** The view held in full; the others are edits of it. */
export const BASE_VIEW = viewKey("zh_CN", "system");

/**
 * The page's first view (no settings, sessions or model yet) as markup, as
 * the page draws it when it starts with `language` and `theme` kept: the
 * choices are kept as the user's are and the page's own start-up reads them.
 */
export async function renderFirstView(language: string, theme: ThemeChoice): Promise<string> {
  rememberChoice(LANGUAGE_KEY, language);
  rememberChoice(THEME_KEY, theme);
  await initI18n();
  initTheme();
  await i18n.changeLanguage(startLanguage());
  return renderToString(<Page />);
}

/** The first view for every language and theme choice (at build time). */
export async function renderFirstViews(): Promise<FirstViews> {
  const views = new Map<string, string>();
  for (const { code } of LANGUAGES) for (const theme of THEME_CHOICES) views.set(viewKey(code, theme), await renderFirstView(code, theme));
  return packViews(views, BASE_VIEW);
}
