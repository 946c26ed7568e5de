import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { LANGUAGE_KEY, readChoice, rememberChoice } from "@/lib/preferences";
import en from "./locales/en";
import jp from "./locales/jp";
import kr from "./locales/kr";
import vn from "./locales/vn";
import zh_CN from "./locales/zh_CN";
import zh_HANT from "./locales/zh_HANT";

export type { TranslationKey, Translations } from "./locales/en";

/** The six languages in the order of the language menu, with their names. */
export const LANGUAGES = [
  { code: "zh_CN", name: "简体中文" },
  { code: "zh_HANT", name: "繁體中文" },
  { code: "en", name: "English" },
  { code: "jp", name: "日本語" },
  { code: "kr", name: "한국어" },
  { code: "vn", name: "tiếng Việt" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];

export const TABLES = { zh_CN, zh_HANT, en, jp, kr, vn } as const;

export const resources = Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, { translation: table }]));

let started: Promise<unknown> | null = null;

/** The language to start in: the one the user last chose, else Simplified
 * Chinese. Never detected from the system. */
export function startLanguage(): LanguageCode {
  return (
    readChoice(
      LANGUAGE_KEY,
      LANGUAGES.map((l) => l.code),
    ) ?? "zh_CN"
  );
}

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
