import { memo } from "react";
import { useTranslation } from "react-i18next";
import { FileImage, FileText } from "lucide-react";
import type { FileInfo } from "@/bridge/types";
import { baseName } from "@/features/chat/messages";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";

const chipButton = "flex h-7 w-7 shrink-0 items-center justify-center rounded bg-gray-200 p-0 text-gray-600 hover:bg-gray-300 hover:text-gray-600";

const Chip = memo(function Chip({ file, onDelete }: { file: FileInfo; onDelete: (path: string) => void }) {
  const { t } = useTranslation();
  const hint = t("clickToDeleteFile") + "-" + baseName(file.path);
  return (
    <Tooltip content={hint}>
      <Button type="button" variant="ghost" size="icon" aria-label={hint} className={chipButton} onClick={() => onDelete(file.path)}>
        {file.fileType === "img" ? <FileImage className="h-5 w-5" /> : <FileText className="h-5 w-5" />}
      </Button>
    </Tooltip>
  );
});

/** The files attached to the draft, one chip each; a click removes one. */
export function AttachmentChips({ files, onDelete }: { files: readonly FileInfo[]; onDelete: (path: string) => void }) {
  return (
    <div className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto" data-testid="chips">
      {files.map((f, i) => (
        <Chip key={i + ":" + f.path} file={f} onDelete={onDelete} />
      ))}
    </div>
  );
}
