import { useTranslation } from "react-i18next";
import { runtime } from "@/bridge/bridge";
import { cn } from "@/lib/utils";
import { ConfirmButtons } from "@/components/common/ConfirmButtons";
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
            <ConfirmButtons
              size="sm"
              canConfirm={canConfirmInstruction(editor.edit, editor.confirmed)}
              onConfirm={editor.confirm}
              onCancel={editor.close}
            />
          </div>
        </div>
      ) : null}
    </div>
  );
}
