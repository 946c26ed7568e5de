import { createContext, memo, useContext, useState } from "react";
import { useTranslation } from "react-i18next";
import { Brain, ChevronDown, ChevronRight, Cpu, RefreshCw } from "lucide-react";
import { runtime } from "@/bridge/bridge";
import type { Citation, TokenUsage, UrlRetrieval } from "@/bridge/types";
import { formatCount, retryDelaySeconds, searchEntryDocument, urlWasRead } from "@/features/chat/extras";
import { DEFAULT_MODEL } from "@/features/settings/settingsForm";
import { Tooltip } from "@/components/ui/tooltip";
import { webAddress } from "./markdown/urls";

/** The reply's thought summaries, above its text: open while thoughts
 * arrive and no answer text has come, folded once the answer starts and
 * when the conversation is reopened; a click opens or folds it for good. */
export function ThinkingBlock({ thought, answering, finished }: { thought: string; answering: boolean; finished: boolean }) {
  const { t } = useTranslation();
  const [chosen, setChosen] = useState<boolean | null>(null);
  const open = chosen ?? (!finished && !answering);
  return (
    <div
      className="mb-1 rounded-md border border-gray-100 bg-gray-50 text-xs text-gray-500"
      data-testid="thinking"
      data-open={open ? "true" : "false"}
    >
      <button
        type="button"
        className="flex w-full items-center gap-1 border-0 bg-transparent px-2 py-1 text-left text-xs text-gray-500 hover:text-gray-800"
        aria-expanded={open}
        onClick={() => setChosen(!open)}
      >
        {open ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
        <Brain className="h-3 w-3" />
        {t("thinking")}
      </button>
      {open ? (
        <div className="kestrel-scroll max-h-64 overflow-y-auto whitespace-pre-wrap break-words px-3 pb-2 leading-relaxed">{thought}</div>
      ) : null}
    </div>
  );
}

/** Each address the URL context tool tried, with whether it could read it. */
export const UrlContextList = memo(function UrlContextList({ urls }: { urls: UrlRetrieval[] }) {
  const { t } = useTranslation();
  return (
    <div className="mt-2 text-xs text-gray-500" data-testid="url-context">
      <div className="font-medium">{t("linksRead")}</div>
      <ol className="ml-4 list-decimal">
        {urls.map((u, i) => {
          const read = urlWasRead(u.status);
          // The address comes from the API: only a web address becomes a
          // link (in the form it parsed to); any other shows as text.
          const web = webAddress(u.url);
          return (
            <li key={i} data-read={read ? "true" : "false"}>
              {web ? (
                <a
                  href={web}
                  className="break-all text-blue-600 hover:underline dark:text-blue-400"
                  onClick={(e) => {
                    e.preventDefault();
                    runtime.BrowserOpenURL(web).catch(() => {});
                  }}
                >
                  {u.url}
                </a>
              ) : (
                <span className="break-all">{u.url}</span>
              )}{" "}
              <span className={read ? "text-green-700 dark:text-green-400" : "text-red-600 dark:text-red-400"}>
                ({read ? t("urlRead") : t("urlNotRead")})
              </span>
            </li>
          );
        })}
      </ol>
    </div>
  );
});

/**
 * Google's Search Suggestions, shown as its display rules for grounded
 * answers require: the server's HTML and CSS unchanged, as wide as the reply.
 * The content is untrusted: it lives in a frame with no script and no
 * same-origin access (a sandbox that only lets links open new windows)
 * behind a policy that allows inline styles and images only. A click on a
 * chip asks for a new window with Google's results page; the shell creates
 * none and hands that address to the system browser.
 *
 * Height: a frame that runs no script and shares no origin cannot report its
 * height, and the page cannot read it. Google's suggestions are one row by
 * design (a headline and a carousel of chips that scrolls sideways, 48 px
 * with its padding and shadow), so the frame is given that row and the frame
 * document's margins; were the content ever taller, the frame scrolls
 * rather than cutting it off.
 */
export const SEARCH_ENTRY_HEIGHT = 72;

export const SearchSuggestions = memo(function SearchSuggestions({ html }: { html: string }) {
  const { t } = useTranslation();
  // Set when the frame's document has loaded (the frame itself tells
  // nothing): a sign for the end-to-end flows, which wait for it.
  const [loaded, setLoaded] = useState(false);
  return (
    <iframe
      title={t("searchSuggestions")}
      sandbox="allow-popups"
      referrerPolicy="no-referrer"
      srcDoc={searchEntryDocument(html)}
      className="mt-2 block w-full min-w-full border-0 bg-transparent"
      style={{ height: SEARCH_ENTRY_HEIGHT }}
      onLoad={() => setLoaded(true)}
      data-loaded={loaded ? "true" : "false"}
      data-testid="search-suggestions"
    />
  );
});

/** "1,234 tokens" under a finished reply, the split in its tooltip (the
 * cached part of the prompt when there is one). */
export function UsageLine({ usage }: { usage: TokenUsage }) {
  const { t, i18n } = useTranslation();
  const n = (v: number | undefined) => formatCount(v ?? 0, i18n.language);
  const counts = t("tokenSplit", {
    prompt: n(usage.promptTokenCount),
    reply: n(usage.candidatesTokenCount),
    thoughts: n(usage.thoughtsTokenCount),
    total: n(usage.totalTokenCount),
  });
  const split = usage.cachedContentTokenCount ? `${counts} · ${t("tokenCached", { cached: n(usage.cachedContentTokenCount) })}` : counts;
  return (
    <Tooltip content={split}>
      <span className="ml-auto px-1 text-xs text-gray-400" data-testid="token-usage" aria-label={split} tabIndex={0}>
        {t("tokenCount", { n: n(usage.totalTokenCount) })}
      </span>
    </Tooltip>
  );
}

/** What the notices under a reply can ask the chat panel to do. */
export interface ReplyActions {
  /** Sends the prompt of the reply `replyId` once more. */
  retry(replyId: string): void;
  /** Switches the conversation (and a stored default naming `from`) to the
   * default model. */
  switchToDefaultModel(from: string): void;
}

export const ReplyActionsContext = createContext<ReplyActions | null>(null);

const noticeButton =
  "ml-2 inline-flex items-center gap-1 rounded-sm border border-gray-300 bg-transparent px-1.5 py-0.5 text-xs text-gray-700 outline-none hover:bg-gray-100 focus-visible:ring-2 focus-visible:ring-ring dark:text-gray-200";

/** The model that answered, named on hover under the reply. */
export function ModelVersionTag({ model }: { model: string }) {
  const { t } = useTranslation();
  const label = t("answeredBy", { model });
  return (
    <Tooltip content={label}>
      <span className="flex items-center px-1 text-gray-400" data-testid="model-version" data-model={model} aria-label={label} tabIndex={0}>
        <Cpu className="h-3 w-3" />
      </span>
    </Tooltip>
  );
}

/** "retrying (n/3)" while an overloaded server is asked again. */
export function RetryNote({ attempt, of }: { attempt: number; of: number }) {
  const { t } = useTranslation();
  return (
    <div className="mt-1 text-xs text-gray-400" data-testid="reply-retrying" role="status">
      {t("retrying", { n: attempt, of })}
    </div>
  );
}

/** A quota refusal: the API's own text, how long to wait, and a retry. */
export function QuotaNotice({ replyId, message, retryDelay }: { replyId: string; message: string; retryDelay: string }) {
  const { t } = useTranslation();
  const actions = useContext(ReplyActionsContext);
  const seconds = retryDelaySeconds(retryDelay);
  return (
    <div className="mt-1 text-xs text-gray-600 dark:text-gray-300" data-testid="quota-notice">
      <span>{message}</span>
      {seconds !== null ? <span className="ml-1 font-medium">{t("retryAfter", { seconds })}</span> : null}
      {actions ? (
        <button type="button" className={noticeButton} onClick={() => actions.retry(replyId)}>
          <RefreshCw className="h-3 w-3" />
          {t("retryNow")}
        </button>
      ) : null}
    </div>
  );
}

/** "<model> is no longer available", with a switch to the default model. */
export function ModelUnavailableNotice({ model }: { model: string }) {
  const { t } = useTranslation();
  const actions = useContext(ReplyActionsContext);
  return (
    <div className="mt-1 text-xs text-amber-700 dark:text-amber-400" data-testid="model-unavailable" role="status">
      <span>{t("modelUnavailable", { model })}</span>
      {actions && model !== DEFAULT_MODEL ? (
        <button type="button" className={noticeButton} onClick={() => actions.switchToDefaultModel(model)}>
          {t("switchToModel", { model: DEFAULT_MODEL })}
        </button>
      ) : null}
    </div>
  );
}

/** The sources a reply repeats, with their licence when given. */
export const CitationList = memo(function CitationList({ citations }: { citations: Citation[] }) {
  const { t } = useTranslation();
  return (
    <div className="mt-2 text-xs text-gray-500" data-testid="citations">
      <div className="font-medium">{t("citations")}</div>
      <ol className="ml-4 list-decimal">
        {citations.map((c, i) => {
          // From the API: a link only when it is a web address.
          const web = webAddress(c.uri);
          return (
            <li key={i}>
              {web ? (
                <a
                  href={web}
                  className="break-all text-blue-600 hover:underline dark:text-blue-400"
                  onClick={(e) => {
                    e.preventDefault();
                    runtime.BrowserOpenURL(web).catch(() => {});
                  }}
                >
                  {c.title || c.uri}
                </a>
              ) : (
                <span className="break-all">{c.title || c.uri}</span>
              )}
              {c.license ? <span className="ml-1 text-gray-400">({t("citationLicense", { license: c.license })})</span> : null}
            </li>
          );
        })}
      </ol>
    </div>
  );
});
