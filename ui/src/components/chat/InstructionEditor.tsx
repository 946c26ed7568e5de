import { useTranslation } from "react-i18next";
import { runtime } from "@/bridge/bridge";
import { cn } from "@/lib/utils";
import { Button } from "@/components/ui/button";
import { Textarea } from "@/components/ui/textarea";
import { canConfirmInstruction, type InstructionEditor as EditorState } from "@/features/chat/useInstructionEditor";

/** The session instruction's editor under the header, fading in when opened. */
export function InstructionEditor({ editor }: { editor: EditorState }) {
  const { t } = useTranslation();
  return (
    <div
      className={cn(
        "shrink-0 overflow-hidden transition-opacity duration-300",
        editor.open ? "border-b border-gray-200 p-1" : "h-0",
        editor.faded ? "opacity-0" : "opacity-100",
      )}
      data-testid="instruction-area"
    >
      {editor.open ? (
        <div className="flex flex-col gap-1">
          <span className="font-mono text-xs">{t("prompt")}:</span>
          <Textarea
            value={editor.edit}
            onChange={(e) => editor.setEdit(e.target.value)}
            CustomPaste={editor.setEdit}
            readClipboard={() => runtime.ClipboardGetText()}
            className="kestrel-scroll max-h-48 text-sm"
          />
          <div className="flex justify-end gap-2">
            <Button
              size="sm"
              className="bg-green-600 text-white hover:bg-green-700"
              disabled={!canConfirmInstruction(editor.edit, editor.confirmed)}
              onClick={editor.confirm}
            >
              {t("comfirm")}
            </Button>
            <Button size="sm" variant="outline" onClick={editor.close}>
              {t("cancel")}
            </Button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
