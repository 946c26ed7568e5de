import { useTranslation } from "react-i18next";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";
import { parseNumberBox } from "@/features/settings/settingsForm";

export interface NumberSliderProps {
  id: string;
  label: string;
  min: number;
  max: number;
  step: number;
  start: number;
  value: number | null;
  onChange: (value: number | null) => void;
  /** "The model's default" is on: no value is sent, the slider rests. */
  modelDefault: boolean;
  onModelDefault: (on: boolean) => void;
  /** Why the selected model gets no value at all, "" when it takes one. */
  refusedBy: string;
}

/**
 * A slider with a number box. Dragging sets the value, which the box shows;
 * typing sets the value without moving the slider, and is not limited to the
 * slider's range. An empty box holds no number.
 */
export function NumberSlider({ id, label, min, max, step, start, value, onChange, modelDefault, onModelDefault, refusedBy }: NumberSliderProps) {
  const { t } = useTranslation();
  const name = label.trim();
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={id} className="whitespace-pre text-gray-700">
          {label}
        </Label>
        <div className="flex items-center gap-1.5 text-xs">
          <Checkbox
            id={`${id}-default`}
            aria-label={`${name}: ${t("useModelDefault")}`}
            checked={modelDefault}
            onCheckedChange={(c) => onModelDefault(c === true)}
          />
          <Label htmlFor={`${id}-default`} className="font-normal text-gray-600" aria-hidden="true">
            {t("useModelDefault")}
          </Label>
        </div>
      </div>
      <div className="flex items-center gap-3">
        <Slider
          aria-label={`${name} slider`}
          min={min}
          max={max}
          step={step}
          defaultValue={[start]}
          onValueChange={([v]) => onChange(v ?? null)}
          disabled={modelDefault}
        />
        <Input
          id={id}
          type="number"
          className="w-24 shrink-0"
          step={step}
          value={value ?? ""}
          disabled={modelDefault}
          onChange={(e) => onChange(parseNumberBox(e.target.value))}
        />
      </div>
      {refusedBy !== "" && (
        <p className="text-xs text-amber-700" data-testid={`${name}-refused`}>
          {refusedBy}
        </p>
      )}
    </div>
  );
}
