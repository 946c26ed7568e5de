import { memo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ClipboardPaste, Pencil, X } from "lucide-react";
import { formatSize, type PastedText } from "@/features/chat/pastedText";
import { cn } from "@/lib/utils";
import { Tooltip } from "@/components/ui/tooltip";

/** A small icon button of a pasted-text chip, named by its tooltip. */
function PastedChipAction({ label, onClick, className, children }: { label: string; onClick: () => void; className?: string; children: ReactNode }) {
  return (
    <Tooltip content={label}>
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className={cn(
          "flex h-5 w-5 shrink-0 items-center justify-center rounded outline-none hover:bg-gray-300 focus-visible:ring-2 focus-visible:ring-ring",
          className,
        )}
      >
        {children}
      </button>
    </Tooltip>
  );
}

/** Pasted texts held as chips: a button that shows or hides the text (its
 * size, line count and first line as its label), an edit and a remove button. */
export const PastedChips = memo(function PastedChips({
  pasted,
  viewing,
  onView,
  onEdit,
  onRemove,
}: {
  pasted: PastedText[];
  viewing: number | null;
  onView: (id: number) => void;
  onEdit: (id: number) => void;
  onRemove: (id: number) => void;
}) {
  const { t } = useTranslation();
  if (pasted.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1 px-3 pb-1" data-testid="pasted-chips">
      {pasted.map((p) => (
        <div key={p.id} className="flex min-w-0 max-w-full items-center rounded-lg bg-gray-200 text-xs text-gray-700" data-testid="pasted-chip">
          <button
            type="button"
            aria-expanded={viewing === p.id}
            aria-controls={viewing === p.id ? "pasted-view" : undefined}
            onClick={() => onView(p.id)}
            className="flex min-w-0 items-center gap-1 rounded-lg py-1 pl-2 pr-1 text-left outline-none hover:bg-gray-300 focus-visible:ring-2 focus-visible:ring-ring"
          >
            <ClipboardPaste className="h-4 w-4 shrink-0" />
            <span className="shrink-0 font-medium">{t("pastedText", { lines: p.lines, size: formatSize(p.bytes) })}</span>
            {p.preview !== "" ? <span className="min-w-0 truncate text-gray-500">{p.preview}</span> : null}
          </button>
          <PastedChipAction label={t("editPastedText")} onClick={() => onEdit(p.id)}>
            <Pencil className="h-3 w-3" />
          </PastedChipAction>
          <PastedChipAction label={t("removePastedText")} onClick={() => onRemove(p.id)} className="mr-1">
            <X className="h-3 w-3" />
          </PastedChipAction>
        </div>
      ))}
    </div>
  );
});
