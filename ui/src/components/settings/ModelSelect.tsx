import { useTranslation } from "react-i18next";
import type { ModelDetails } from "@/bridge/types";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Field } from "./Field";

export interface ModelSelectProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  /** The endpoint's models; the select is off while there are none. */
  models: readonly ModelDetails[];
}

/** The default model, chosen from the endpoint's list; the models that
 * answer with images are marked. */
export function ModelSelect({ id, value, onChange, models }: ModelSelectProps) {
  const { t } = useTranslation();
  return (
    <Field label={t("model")} htmlFor={id}>
      <Select value={value} onValueChange={onChange} disabled={models.length === 0}>
        <SelectTrigger id={id} aria-label={t("model")}>
          {/* The chosen model shows even when the list lacks it. */}
          <SelectValue placeholder={t("selectModel")}>{value || undefined}</SelectValue>
        </SelectTrigger>
        <SelectContent>
          {models.map((m) => (
            <SelectItem key={m.name} value={m.name} data-model={m.name}>
              {m.name}
              {m.displayName !== "" && <span className="ml-2 text-xs text-gray-500">{m.displayName}</span>}
              {m.imageOutput && (
                <span className="ml-2 rounded bg-blue-50 px-1 text-xs text-blue-700" data-testid="image-model">
                  {t("imageOutputModel")}
                </span>
              )}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </Field>
  );
}
