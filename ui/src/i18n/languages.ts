import { LANGUAGE_KEY, readChoice } from "@/lib/preferences";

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
