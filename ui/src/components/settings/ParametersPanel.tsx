import { useTranslation } from "react-i18next";
import { Checkbox } from "@/components/ui/checkbox";
import { Label } from "@/components/ui/label";
import { harmCategories, samplingSettings } from "@/features/settings/settingsForm";
import type { SettingsFormModel } from "@/features/settings/useSettingsForm";
import { HarmSlider } from "./HarmSlider";
import { NumberSlider } from "./NumberSlider";
import { PanelHeading } from "./PanelHeading";

export interface ParametersPanelProps {
  /** Prefix of the panel's element ids. */
  id: string;
  editor: SettingsFormModel;
}

/** The second panel of the settings: the sampling settings, the safety
 * thresholds and whether Google may store the requests. */
export function ParametersPanel({ id, editor }: ParametersPanelProps) {
  const { t } = useTranslation();
  const { form, set, sliderStart, selected, refusedStore } = editor;
  return (
    <section className="flex flex-col gap-4 rounded-lg border border-gray-200 p-4" aria-label={t("adjustParamter")}>
      <PanelHeading>{t("adjustParamter")}</PanelHeading>

      {samplingSettings.map((s) => (
        <NumberSlider
          key={s.id}
          id={`${id}-${s.id}`}
          label={s.label}
          min={s.range[0]}
          max={s.range[1]}
          step={s.step}
          start={sliderStart[s.value]}
          value={form[s.value]}
          onChange={(v) => set(s.value, v)}
          modelDefault={form[s.modelDefault]}
          onModelDefault={(on) => set(s.modelDefault, on)}
          refusedBy={selected && !selected[s.takenBy] ? t(s.refusedKey, { model: selected.name }) : ""}
        />
      ))}

      <PanelHeading>{t("securityetting")}</PanelHeading>
      {harmCategories.map((category) => (
        <HarmSlider key={category} category={category} value={form[category]} onChange={(v) => set(category, v)} />
      ))}

      <PanelHeading>{t("privacy")}</PanelHeading>
      <div className="flex flex-col gap-1 text-sm">
        <div className="flex items-center gap-2">
          <Checkbox id={`${id}-store`} checked={form.letGoogleStore} onCheckedChange={(c) => set("letGoogleStore", c === true)} />
          <Label htmlFor={`${id}-store`} className="text-gray-700">
            {t("letGoogleStore")}
          </Label>
        </div>
        <p className="text-xs text-gray-500">{t("letGoogleStoreHint")}</p>
        {refusedStore && (
          <p className="text-xs text-amber-700" data-testid="store-not-supported">
            {t("storeNotSupported")}
          </p>
        )}
      </div>
    </section>
  );
}
