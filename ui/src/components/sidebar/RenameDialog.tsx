import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { client, runtime } from "@/bridge/bridge";
import type { Session } from "@/bridge/types";
import { ConfirmButtons } from "@/components/common/ConfirmButtons";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { onPageEvent } from "@/lib/pageEvents";

/** A new title can be confirmed when it is not empty and differs from the current one; it is not trimmed. */
export function canConfirmRename(newName: string, currentName: string): boolean {
  return newName !== "" && newName !== currentName;
}

/**
 * The rename dialog. Opens on "rename-session" (dispatched by the session
 * menu) for the session in the event's detail, with an empty name field.
 */
export function RenameDialog() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [session, setSession] = useState<Session | null>(null);
  const [newName, setNewName] = useState("");
  const inputId = useId();

  useEffect(() => {
    return onPageEvent("rename-session", (session) => {
      setSession(session);
      setNewName("");
      setOpen(true);
    });
  }, []);

  const currentName = session?.sessionName ?? "";
  const confirm = () => {
    if (!session || !canConfirmRename(newName, currentName)) return;
    // The engine stores the title and announces "update-session-list"; a
    // failure leaves the old name in the list.
    client.UpdateSessionTitle(session.uuid, newName).catch(() => {});
    setOpen(false);
  };

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>{`${t("rename")} ${currentName || t("unNamedSession")}`}</DialogTitle>
          <DialogDescription className="sr-only">{t("renameSession")}</DialogDescription>
        </DialogHeader>
        <div className="grid grid-cols-7 items-center gap-4 py-2">
          <Label htmlFor={inputId} className="col-span-2">
            {t("inputNewSessionName")}
          </Label>
          <Input
            id={inputId}
            className="col-span-5"
            placeholder={t("inputNewSessionName")}
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            customPaste={setNewName}
            readClipboard={() => runtime.ClipboardGetText()}
          />
        </div>
        <DialogFooter>
          <ConfirmButtons canConfirm={canConfirmRename(newName, currentName)} onConfirm={confirm} onCancel={() => setOpen(false)} />
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
