import { useTranslation } from "react-i18next";
import type { MessageHit } from "@/bridge/types";
import { rowKey } from "@/features/sidebar/rowKey";
import { splitSnippet } from "@/features/sidebar/snippet";
import type { MessageSearch } from "@/features/sidebar/useMessageSearch";
import { cn } from "@/lib/utils";
import { focusRing } from "./rowFocus";

/** A hit's snippet, the words found marked. */
function Snippet({ text }: { text: string }) {
  return (
    <span className="line-clamp-2 break-all text-xs text-gray-500" data-testid="message-hit-snippet">
      {splitSnippet(text).map((piece, i) =>
        piece.hit ? (
          <mark key={i} className="rounded-sm bg-yellow-200 text-gray-700 dark:bg-yellow-500/30 dark:text-yellow-100">
            {piece.text}
          </mark>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </span>
  );
}

export interface MessageHitsProps {
  search: MessageSearch;
  hidden: boolean;
  onOpen: (hit: MessageHit) => void;
}

/** The rows the message search adds below the sessions: a header, the
 * index's progress while it is built, and one row a message found. */
export function MessageHits({ search, hidden, onOpen }: MessageHitsProps) {
  const { t } = useTranslation();
  return (
    <>
      {search.active && (search.hits.length > 0 || search.progress) ? (
        <li role="presentation" className="pointer-events-none pb-1 pl-1 pt-2 text-xs tracking-wider opacity-60" data-testid="message-hits-header">
          {t("inMessages")}
        </li>
      ) : null}
      {search.progress ? (
        <li role="status" className="pl-1 text-xs text-gray-400" data-testid="index-progress">
          {t("indexingProgress", {
            indexed: search.progress.indexed.toLocaleString(),
            total: search.progress.total.toLocaleString(),
          })}
        </li>
      ) : null}
      {search.hits.map((hit) => (
        <li
          key={hit.msgUUID}
          data-testid="message-hit"
          data-msg-uuid={hit.msgUUID}
          tabIndex={0}
          className={cn(
            "cursor-pointer rounded-md py-1 pl-3 pr-1 text-gray-600 hover:bg-neutral-200 dark:hover:bg-gray-200",
            focusRing,
            hidden && "hidden",
          )}
          onClick={() => onOpen(hit)}
          onKeyDown={(e) => {
            if (rowKey(e) !== "open") return;
            e.preventDefault();
            onOpen(hit);
          }}
        >
          <div className="flex items-baseline gap-1">
            <span className="min-w-0 flex-1 truncate text-[13px]">{hit.sessionName || t("unNamedSession")}</span>
            <span className="shrink-0 text-[10px] text-gray-400">{new Date(hit.time * 1000).toLocaleDateString()}</span>
          </div>
          <Snippet text={hit.snippet} />
        </li>
      ))}
    </>
  );
}
