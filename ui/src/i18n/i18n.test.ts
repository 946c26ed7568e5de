import { describe, expect, it } from "vitest";
import i18n, { LANGUAGES, TABLES } from "@/i18n";
import en from "./locales/en";

const keys = Object.keys(en).sort();

describe("localisation tables", () => {
  it("holds the 138 keys", () => {
    expect(keys).toHaveLength(138);
  });

  it.each(LANGUAGES.map((l) => [l.code]))("%s has a non-empty text for every key and nothing else", (code) => {
    const table = TABLES[code as keyof typeof TABLES] as Record<string, string>;
    expect(Object.keys(table).sort()).toEqual(keys);
    for (const k of keys) expect(table[k], `${code}.${k}`).toMatch(/\S/);
  });

  it("starts in Simplified Chinese and falls back to it", async () => {
    expect(i18n.language).toBe("zh_CN");
    expect(i18n.t("send")).toBe("发送");
    await i18n.changeLanguage("en");
    expect(i18n.t("comfirmDeleteSession")).toBe("This action cannot be undone. Are you sure you want to delete this session?");
    expect(i18n.t("noSuchKey")).toBe("noSuchKey");
  });

  it("lists the languages in menu order", () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual(["zh_CN", "zh_HANT", "en", "jp", "kr", "vn"]);
  });
});
