import { useTranslation } from "react-i18next";
import type { ThinkingLevel } from "@/features/chat/thinkingLevels";
import { Tooltip } from "@/components/ui/tooltip";

/** The translation key of each thinking level's name. */
const LEVEL_KEYS = {
  minimal: "thinkingLevelMinimal",
  low: "thinkingLevelLow",
  medium: "thinkingLevelMedium",
  high: "thinkingLevelHigh",
} as const;

/** The composer's thinking level: "default" or one of the model's levels;
 * nothing for a model that takes none. */
export function ThinkingLevelSelect({
  levels,
  value,
  onChoose,
}: {
  levels: readonly ThinkingLevel[];
  value: string;
  onChoose: (level: string) => void;
}) {
  const { t } = useTranslation();
  if (levels.length === 0) return null;
  return (
    <Tooltip content={t("thinkingLevel")}>
      <select
        aria-label={t("thinkingLevel")}
        value={value}
        onChange={(e) => onChoose(e.target.value)}
        className="kestrel-no-drag h-7 rounded-full border-0 bg-transparent px-1 text-xs text-gray-600 outline-none hover:bg-gray-200 focus-visible:ring-2 focus-visible:ring-ring"
        data-testid="thinking-level"
      >
        <option value="default">{t("thinkingLevelDefault")}</option>
        {levels.map((level) => (
          <option key={level} value={level}>
            {t(LEVEL_KEYS[level])}
          </option>
        ))}
      </select>
    </Tooltip>
  );
}
