import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Pin, PinOff, ScrollText } from "lucide-react";
import { runtime } from "@/bridge/bridge";
import { useWindowState } from "@/features/window/useWindowState";
import { Button } from "@/components/ui/button";
import { Toggle } from "@/components/ui/toggle";
import { Tooltip } from "@/components/ui/tooltip";
import { WindowButtons } from "@/components/window/WindowButtons";
import { headerMenu, stopDouble } from "./headerMenu";
import { LanguageMenu } from "./LanguageMenu";
import { ModelMenu } from "./ModelMenu";
import { ThemeMenu } from "./ThemeMenu";

export interface ChatHeaderProps {
  instructionOpen: boolean;
  toggleInstruction: () => void;
  model: string;
  models: readonly string[];
  chooseModel: (name: string) => void;
}

/** The chat panel's header, a drag region of the window: the instruction
 * button, the model, language and theme menus, keep-on-top, and the window
 * buttons where the platform draws none. A double-click maximises or
 * restores the window. */
export function ChatHeader({ instructionOpen, toggleInstruction, model, models, chooseModel }: ChatHeaderProps) {
  const { t } = useTranslation();
  const { mac, maximised, setMaximised } = useWindowState();
  const [pinned, setPinned] = useState(false);

  const togglePin = () => {
    runtime.WindowSetAlwaysOnTop(!pinned);
    setPinned(!pinned);
  };

  const onDoubleClick = () => {
    if (maximised) {
      runtime.WindowUnmaximise();
      setMaximised(false);
    } else {
      runtime.WindowMaximise();
      setMaximised(true);
    }
  };

  const pinLabel = pinned ? t("cancelWindowOnTop") : t("setWindowOnTop");
  return (
    <header
      className="kestrel-drag flex h-10 min-h-8 shrink-0 select-none items-center justify-end gap-1 border-b border-gray-200 bg-gray-50 px-2"
      onDoubleClick={onDoubleClick}
      data-testid="chat-header"
    >
      <div className="kestrel-no-drag flex items-center gap-1" onDoubleClick={stopDouble}>
        <Tooltip content={instructionOpen ? undefined : t("readOrEditPrompts")} side="bottom">
          <Button variant="ghost" size="icon" className="h-8 w-8 text-gray-500" aria-label={t("readOrEditPrompts")} onClick={toggleInstruction}>
            <ScrollText className="h-4 w-4" />
          </Button>
        </Tooltip>
        <ModelMenu model={model} models={models} onChoose={chooseModel} />
        <LanguageMenu />
        <ThemeMenu contentClassName={headerMenu} onDoubleClick={stopDouble} />
        <Tooltip content={pinLabel} side="bottom">
          <Toggle size="sm" pressed={pinned} onPressedChange={togglePin} aria-label={pinLabel} className="h-8 w-8 text-gray-500">
            {pinned ? <PinOff className="h-4 w-4" /> : <Pin className="h-4 w-4" />}
          </Toggle>
        </Tooltip>
        {mac ? null : <WindowButtons />}
      </div>
    </header>
  );
}
