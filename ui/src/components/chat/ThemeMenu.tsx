import { useTranslation } from "react-i18next";
import { Monitor, Moon, Sun } from "lucide-react";
import { chooseTheme, THEME_CHOICES, useThemeChoice, type ThemeChoice } from "@/lib/theme";
import type { TranslationKey } from "@/i18n";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuRadioGroup, DropdownMenuRadioItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";

const LABELS: Record<ThemeChoice, TranslationKey> = { system: "themeSystem", light: "themeLight", dark: "themeDark" };
const ICONS = { system: Monitor, light: Sun, dark: Moon } as const;

/** The header's theme button: follow the desktop, light or dark. Its icon
 * shows the current choice. */
export function ThemeMenu({ contentClassName, onDoubleClick }: { contentClassName?: string; onDoubleClick?: (e: React.MouseEvent) => void }) {
  const { t } = useTranslation();
  const choice = useThemeChoice();
  const Icon = ICONS[choice];
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          size="icon"
          className="h-8 w-8 text-gray-500"
          aria-label={t("theme")}
          data-testid="theme-button"
          data-theme-choice={choice}
        >
          <Icon className="h-4 w-4" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" side="bottom" className={contentClassName} onDoubleClick={onDoubleClick} data-testid="theme-menu">
        <DropdownMenuRadioGroup value={choice} onValueChange={(value) => chooseTheme(value as ThemeChoice)}>
          {THEME_CHOICES.map((c) => {
            const ItemIcon = ICONS[c];
            return (
              <DropdownMenuRadioItem key={c} value={c} className="gap-2 text-[14px] font-light" data-theme-value={c}>
                <ItemIcon className="h-4 w-4 text-gray-500" />
                {t(LABELS[c])}
              </DropdownMenuRadioItem>
            );
          })}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
