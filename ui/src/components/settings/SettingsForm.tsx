import { useId } from "react";
import type { RequestSettings } from "@/bridge/types";
import { ScrollArea } from "@/components/ui/scroll-area";
import type { HeldSettings, SavedSettings } from "@/features/settings/settingsForm";
import { useSettingsForm } from "@/features/settings/useSettingsForm";
import { BasicSetupPanel } from "./BasicSetupPanel";
import { ParametersPanel } from "./ParametersPanel";
import { SettingsFooter } from "./SettingsFooter";
import { ShortcutList } from "./ShortcutList";

export interface SettingsFormProps {
  /** False once the sheet is closing; later model-list answers are dropped. */
  open: boolean;
  conf: HeldSettings | null;
  firstStart: boolean;
  /** A save is under way: the save button waits for it. */
  saving?: boolean;
  /** The error of the last save that failed, "" when none. */
  saveError?: string;
  /** Why the stored settings could not be read at start-up, "" when they were. */
  startError?: string;
  /** The config record and the request settings saved beside it. */
  onSave: (config: SavedSettings, requestSettings: RequestSettings) => void;
  onCancel: () => void;
}

/**
 * The settings form. It is built afresh each time the sheet opens, from the
 * held settings or the defaults; closing discards it.
 */
export function SettingsForm({ open, conf, firstStart, saving = false, saveError = "", startError = "", onSave, onCancel }: SettingsFormProps) {
  const id = useId();
  const editor = useSettingsForm({ open, conf, saving, onSave });
  return (
    <>
      <ScrollArea className="min-h-0 flex-1 px-4">
        <div className="grid grid-cols-1 gap-4 pb-4 sm:grid-cols-2">
          <BasicSetupPanel id={id} editor={editor} />
          <ParametersPanel id={id} editor={editor} />
          <ShortcutList />
        </div>
      </ScrollArea>
      <SettingsFooter
        saveable={editor.saveable}
        onSave={editor.save}
        firstStart={firstStart}
        onCancel={onCancel}
        saveError={saveError}
        startError={startError}
      />
    </>
  );
}
