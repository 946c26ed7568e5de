import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Languages } from "lucide-react";
import { chooseLanguage, LANGUAGES, type LanguageCode } from "@/i18n";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuRadioGroup, DropdownMenuRadioItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { headerMenu, stopDouble } from "./headerMenu";

/** The header's language button: the page's language, chosen from a menu. */
export function LanguageMenu() {
  const { i18n } = useTranslation();
  const [language, setLanguage] = useState(i18n.language);
  const pick = (code: LanguageCode) => {
    void chooseLanguage(code).then(() => setLanguage(code));
  };
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="icon" className="h-8 w-8 text-gray-500" aria-label="Language">
          <Languages className="h-4 w-4" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" side="bottom" className={headerMenu} onDoubleClick={stopDouble}>
        <DropdownMenuRadioGroup value={language} onValueChange={(code) => pick(code as LanguageCode)}>
          {LANGUAGES.map((l) => (
            <DropdownMenuRadioItem key={l.code} value={l.code} className="text-[14px] font-light">
              {l.name}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
