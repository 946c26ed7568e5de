import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { SheetFooter } from "@/components/ui/sheet";
import { keyringProblem } from "@/features/settings/keyring";

export interface SettingsFooterProps {
  /** The form can be saved now. */
  saveable: boolean;
  onSave: () => void;
  /** The first start offers no cancel: settings are needed. */
  firstStart: boolean;
  onCancel: () => void;
  /** The error of the last save that failed, "" when none. */
  saveError: string;
  /** Why the stored settings could not be read at start-up, "" when they were. */
  startError: string;
}

/** The settings sheet's buttons, and what went wrong with saving or with
 * reading the stored settings. */
export function SettingsFooter({ saveable, onSave, firstStart, onCancel, saveError, startError }: SettingsFooterProps) {
  const { t } = useTranslation();
  // A keyring failure is explained in the user's language; until a save
  // tells otherwise, the one that kept the stored settings from being read.
  const keyring = saveError !== "" ? keyringProblem(saveError) : keyringProblem(startError);
  return (
    <>
      <SheetFooter className="flex-row justify-end gap-4">
        <Button type="button" className="w-20 bg-green-600 text-white hover:bg-green-700" disabled={!saveable} onClick={onSave}>
          {t("save")}
        </Button>
        {!firstStart && (
          <Button type="button" variant="outline" className="w-20" onClick={onCancel}>
            {t("cancel")}
          </Button>
        )}
      </SheetFooter>
      {saveError !== "" && (
        <p role="alert" className="break-words px-4 pb-2 text-right text-xs text-red-600 dark:text-red-400" data-testid="save-error">
          {t("notSaved")}
          {keyring !== null ? t(keyring) : saveError}
        </p>
      )}
      {saveError === "" && keyring !== null && (
        <p role="alert" className="break-words px-4 pb-2 text-right text-xs text-red-600" data-testid="keyring-error">
          {t(keyring)}
        </p>
      )}
    </>
  );
}
