import { useTranslation } from "react-i18next";
import { Bot } from "lucide-react";
import { DropdownMenu, DropdownMenuContent, DropdownMenuRadioGroup, DropdownMenuRadioItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { headerMenu, stopDouble } from "./headerMenu";

/** The header's model box: the selected model's name, and a menu of the
 * models offered. */
export function ModelMenu({ model, models, onChoose }: { model: string; models: readonly string[]; onChoose: (name: string) => void }) {
  const { t } = useTranslation();
  const shownModel = model || "Gemini";
  return (
    <Tooltip content={shownModel} side="bottom">
      <div className="flex h-7 items-center rounded-md border border-gray-200 px-1.5" data-testid="model-box">
        <DropdownMenu>
          <DropdownMenuTrigger
            className="flex items-center gap-1 rounded-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
            aria-label={t("model")}
          >
            <Bot className="h-4 w-4 shrink-0 text-gray-500" />
            <span className="hidden w-[160px] truncate whitespace-nowrap text-left text-xs font-thin min-[480px]:block">
              {t("model")}: {shownModel}
            </span>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="start" side="bottom" className={headerMenu} onDoubleClick={stopDouble}>
            <DropdownMenuRadioGroup value={model} onValueChange={onChoose}>
              {models.map((m) => (
                <DropdownMenuRadioItem key={m} value={m} className="text-[14px] font-light">
                  {m}
                </DropdownMenuRadioItem>
              ))}
            </DropdownMenuRadioGroup>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    </Tooltip>
  );
}
