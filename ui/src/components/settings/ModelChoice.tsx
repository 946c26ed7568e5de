import { useTranslation } from "react-i18next";
import { Label } from "@/components/ui/label";
import { RadioGroup, RadioGroupItem } from "@/components/ui/radio-group";
import { Field } from "./Field";

/** A radio row choosing which model a session uses, followed by "the model". */
export function ModelChoice({
  label,
  idPrefix,
  value,
  onChange,
  options,
}: {
  label: string;
  idPrefix: string;
  value: string;
  onChange: (value: string) => void;
  options: ReadonlyArray<readonly [value: string, labelKey: string]>;
}) {
  const { t } = useTranslation();
  return (
    <Field label={label}>
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <RadioGroup className="flex flex-wrap gap-3" value={value} onValueChange={onChange} aria-label={label}>
          {options.map(([optionValue, key]) => (
            <div key={optionValue} className="flex items-center gap-1.5">
              <RadioGroupItem value={optionValue} id={`${idPrefix}-${optionValue}`} />
              <Label htmlFor={`${idPrefix}-${optionValue}`} className="font-normal">
                {t(key)}
              </Label>
            </div>
          ))}
        </RadioGroup>
        <span className="text-gray-600">{t("theModel")}</span>
      </div>
    </Field>
  );
}
