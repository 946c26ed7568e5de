import { useTranslation } from "react-i18next";
import type { Session } from "@/bridge/types";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { deleteQuestion } from "@/features/page/flows";

export interface DeleteSessionDialogProps {
  open: boolean;
  session: Session | null;
  onOpenChange: (open: boolean) => void;
  onDelete: () => void;
}

/** Asks before a session is deleted. */
export function DeleteSessionDialog({ open, session, onOpenChange, onDelete }: DeleteSessionDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle className="text-center font-semibold text-gray-700 sm:text-center">{t("deleteSession")}</DialogTitle>
          <DialogDescription className="sr-only">{t("cantResume")}</DialogDescription>
        </DialogHeader>
        <p className="text-center text-lg font-bold text-red-400" data-testid="delete-question">
          {deleteQuestion(t, session)}
        </p>
        <DialogFooter>
          <Button type="button" variant="destructive" className="bg-red-600 text-white hover:bg-red-700" onClick={onDelete}>
            {t("delete")}
          </Button>
          <Button type="button" variant="outline" onClick={() => onOpenChange(false)}>
            {t("cancel")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
