import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { LANGUAGE_KEY, rememberChoice } from "@/lib/preferences";
import { startLanguage, type LanguageCode } from "./languages";
import en from "./locales/en";
import jp from "./locales/jp";
import kr from "./locales/kr";
import vn from "./locales/vn";
import zh_CN from "./locales/zh_CN";
import zh_HANT from "./locales/zh_HANT";

export type { TranslationKey, Translations } from "./locales/en";

// The language list and the start language need no localisation library:
// the start-up script reads them before the page's script runs.
export { LANGUAGES, startLanguage, type LanguageCode } from "./languages";

export const TABLES = { zh_CN, zh_HANT, en, jp, kr, vn } as const;

export const resources = Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, { translation: table }]));

let started: Promise<unknown> | null = null;

/** Switches to `code` and keeps the choice for the next start. */
export async function chooseLanguage(code: LanguageCode): Promise<void> {
  await i18n.changeLanguage(code);
  rememberChoice(LANGUAGE_KEY, code);
}

/** Initialises the localisation library; called once before the page mounts.
 * The start language is the remembered choice, else Simplified Chinese; the
 * fallback is Simplified Chinese. */
export function initI18n(): Promise<unknown> {
  if (started) return started;
  console.log("init i18n");
  started = i18n.use(initReactI18next).init({
    resources,
    lng: startLanguage(),
    fallbackLng: "zh_CN",
    interpolation: { escapeValue: false },
    initAsync: false,
  });
  return started;
}

export default i18n;
