import { useTranslation } from "react-i18next";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";
import { harmThresholdLabelKey, retiredHarmCategories, type HarmCategory, type HarmThreshold } from "@/features/settings/settingsForm";

export interface HarmSliderProps {
  category: HarmCategory;
  value: number;
  onChange: (value: number) => void;
}

/** The blocking threshold of one harm category, its label beside the slider;
 * a category Google no longer offers stays still and says so. */
export function HarmSlider({ category, value, onChange }: HarmSliderProps) {
  const { t } = useTranslation();
  const retired = retiredHarmCategories.has(category);
  return (
    <div className="flex flex-col gap-2">
      <Label className="text-gray-700">{t(category)}</Label>
      <div className="flex items-center gap-3">
        <Slider aria-label={t(category)} min={0} max={5} step={1} value={[value]} onValueChange={([v]) => onChange(v ?? 0)} disabled={retired} />
        <span className="w-24 shrink-0 select-none text-xs font-light text-gray-500" data-testid={`threshold-${category}`}>
          {t(harmThresholdLabelKey[value as HarmThreshold] ?? "")}
        </span>
      </div>
      {retired && (
        <p className="text-xs text-amber-700" data-testid={`retired-${category}`}>
          {t("civicIntegrityRetired")}
        </p>
      )}
    </div>
  );
}
