import { forwardRef, useImperativeHandle, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Settings } from "lucide-react";
import { Sheet, SheetContent, SheetDescription, SheetHeader, SheetTitle, SheetTrigger } from "@/components/ui/sheet";
import type { RequestSettings } from "@/bridge/types";
import type { HeldSettings, SavedSettings } from "@/features/settings/settingsForm";
import { errorText } from "@/features/page/flows";
import { BackupButtons } from "./BackupButtons";
import { SettingsForm } from "./SettingsForm";

export interface SettingsSheetHandle {
  /** Opens the sheet; `startError` is why the stored settings could not be read. */
  open(startError?: string): void;
}

export interface SettingsSheetProps {
  /** Stores the settings; a rejection (its text) keeps the sheet open. */
  saveConfig: (config: SavedSettings, requestSettings?: RequestSettings) => Promise<void> | void;
  conf: HeldSettings | null;
  firstStart: boolean;
  /** Classes of the gear trigger (placed among the top-left buttons). */
  triggerClassName?: string;
}

const dragRegion = { "--kestrel-draggable": "drag" } as React.CSSProperties;

/** The full-window settings sheet and its gear trigger. */
export const SettingsSheet = forwardRef<SettingsSheetHandle, SettingsSheetProps>(function SettingsSheet(
  { saveConfig, conf, firstStart, triggerClassName },
  ref,
) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  // A new form for every opening, so abandoned edits are gone.
  const [opening, setOpening] = useState(0);
  const openingRef = useRef(0);
  // The save under way, and the error of the last one that failed.
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [startError, setStartError] = useState("");

  const show = (reason = "") => {
    openingRef.current += 1;
    setOpening(openingRef.current);
    setSaving(false);
    setSaveError("");
    setStartError(reason);
    setOpen(true);
  };

  // The sheet closes once the settings are stored. A failed save leaves it
  // open with the edits and its error under the save button. An answer for
  // an earlier opening changes nothing.
  const save = (config: SavedSettings, requestSettings: RequestSettings) => {
    const at = openingRef.current;
    setSaving(true);
    setSaveError("");
    let stored: Promise<void> | void;
    try {
      stored = saveConfig(config, requestSettings);
    } catch (err) {
      stored = Promise.reject(err);
    }
    Promise.resolve(stored).then(
      () => {
        if (openingRef.current !== at) return;
        setSaving(false);
        setOpen(false);
      },
      (err: unknown) => {
        if (openingRef.current !== at) return;
        setSaving(false);
        setSaveError(errorText(err));
      },
    );
  };
  useImperativeHandle(ref, () => ({ open: show }), []);

  return (
    <Sheet
      open={open}
      onOpenChange={(next) => {
        if (next) show();
        else setOpen(false);
      }}
    >
      <SheetTrigger asChild>
        <button type="button" aria-label={t("setup")} className={triggerClassName}>
          <Settings className="h-6 w-6 text-gray-500" strokeWidth={1.5} />
        </button>
      </SheetTrigger>
      <SheetContent side="right" className="gap-0">
        <SheetHeader className="shrink-0 select-none" style={dragRegion}>
          <SheetTitle className="text-center">{t("setup")}</SheetTitle>
          <SheetDescription className="sr-only">Make changes to your Config here. Click save when you&apos;re done.</SheetDescription>
        </SheetHeader>
        <SettingsForm
          key={opening}
          open={open}
          conf={conf}
          firstStart={firstStart}
          saving={saving}
          saveError={saveError}
          startError={startError}
          onSave={save}
          onCancel={() => setOpen(false)}
        />
        {firstStart ? null : <BackupButtons />}
      </SheetContent>
    </Sheet>
  );
});
