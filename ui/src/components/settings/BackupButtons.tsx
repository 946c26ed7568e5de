import { useState } from "react";
import { useTranslation } from "react-i18next";
import { client } from "@/bridge/bridge";
import { Button } from "@/components/ui/button";
import { errorText } from "@/features/page/flows";

/** Back up every conversation, or restore from a backup; the engine asks for
 * the file in the native dialogs. The outcome shows as one line under the
 * buttons (a refused file with the engine's text). */
export function BackupButtons() {
  const { t } = useTranslation();
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const run = (work: () => Promise<string>) => {
    setBusy(true);
    setStatus("");
    work()
      .then(setStatus, (err: unknown) => setStatus(errorText(err)))
      .finally(() => setBusy(false));
  };
  const backup = () => run(() => client.BackupAll().then((path) => (path ? t("backupDone", { path }) : "")));
  const restore = () =>
    run(() => client.RestoreBackup().then((added) => t("restoreDone", { sessions: added?.sessions ?? 0, messages: added?.messages ?? 0 })));
  return (
    <div className="shrink-0 border-t border-gray-200 px-4 py-3" data-testid="backup-buttons">
      <div className="flex gap-2">
        <Button type="button" variant="outline" disabled={busy} onClick={backup}>
          {t("backupAll")}
        </Button>
        <Button type="button" variant="outline" disabled={busy} onClick={restore}>
          {t("restoreBackup")}
        </Button>
      </div>
      {status ? (
        <p role="status" className="mt-2 break-all text-xs text-gray-500" data-testid="backup-status">
          {status}
        </p>
      ) : null}
    </div>
  );
}
