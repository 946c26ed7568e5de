import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { countLines, type PastedText } from "@/features/chat/pastedText";

// Pieces of the read-only view: each is laid out only when near the view
// (`content-visibility: auto`), so opening 1 MB costs about what one screen
// of it does.
const VIEW_PIECE_CHARS = 16 * 1024;

function viewPieces(text: string): { text: string; lines: number }[] {
  const out: { text: string; lines: number }[] = [];
  let start = 0;
  while (start < text.length) {
    let end = text.indexOf("\n", start + VIEW_PIECE_CHARS);
    end = end === -1 ? text.length : end + 1;
    const piece = text.slice(start, end);
    out.push({ text: piece, lines: Math.max(1, countLines(piece)) });
    start = end;
  }
  return out;
}

/** A pasted text, read-only, scrolling inside the composer. */
export function PastedView({ item }: { item: PastedText }) {
  const { t } = useTranslation();
  const pieces = useMemo(() => viewPieces(item.text), [item.text]);
  return (
    <div
      id="pasted-view"
      role="region"
      tabIndex={0}
      aria-label={t("pastedTextView")}
      className="kestrel-scroll mx-3 mb-1 max-h-[40vh] overflow-auto rounded-lg bg-white p-2 outline-none focus-visible:ring-2 focus-visible:ring-ring dark:bg-gray-900"
      data-testid="pasted-view"
    >
      {pieces.map((p, i) => (
        <pre
          key={i}
          className="m-0 whitespace-pre-wrap break-words font-mono text-xs leading-4"
          style={{ contentVisibility: "auto", containIntrinsicSize: `auto ${p.lines * 16}px` }}
        >
          {p.text}
        </pre>
      ))}
    </div>
  );
}
