import { useTranslation } from "react-i18next";
import { Checkbox } from "@/components/ui/checkbox";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";

export interface AutoTitleChoiceProps {
  id: string;
  on: boolean;
  onOn: (on: boolean) => void;
  /** After how many turns the title is made, as the select hands it out. */
  turns: string;
  onTurns: (turns: string) => void;
}

/** Whether sessions are named automatically, and after how many turns. */
export function AutoTitleChoice({ id, on, onOn, turns, onTurns }: AutoTitleChoiceProps) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      <Checkbox id={id} checked={on} onCheckedChange={(c) => onOn(c === true)} />
      <Label htmlFor={id} className="text-gray-700">
        {t("autoGenSessionNameAfter")}
      </Label>
      <Select value={turns} onValueChange={onTurns} disabled={!on}>
        <SelectTrigger className="h-8" aria-label={t("turnsTalks")}>
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {["1", "2", "3", "4"].map((n) => (
            <SelectItem key={n} value={n}>
              {n}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      <span className="text-gray-700">{t("turnsTalks")}</span>
    </div>
  );
}
