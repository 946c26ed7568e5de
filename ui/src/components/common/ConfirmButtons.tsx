import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";

/** The confirm and cancel buttons of a small editor (a session's name, its
 * instruction): confirm is green and stays off until there is a change to
 * take. */
export function ConfirmButtons({
  canConfirm,
  onConfirm,
  onCancel,
  size,
}: {
  canConfirm: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  size?: "sm";
}) {
  const { t } = useTranslation();
  return (
    <>
      <Button type="button" size={size} className="bg-green-600 text-white hover:bg-green-700" disabled={!canConfirm} onClick={onConfirm}>
        {t("comfirm")}
      </Button>
      <Button type="button" size={size} variant="outline" onClick={onCancel}>
        {t("cancel")}
      </Button>
    </>
  );
}
