import { Component, memo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, Copy, FileImage, FileText, GitBranch, Pencil, RefreshCw } from "lucide-react";
import { app } from "@/bridge/bridge";
import type { FileInfo } from "@/bridge/types";
import {
  baseName,
  errorMarkdown,
  replyCopyText,
  replyNotice,
  userBubbleMarkdown,
  type DisplayMessage,
  type ReplyNotice,
} from "@/features/chat/messages";
import { writeClipboard } from "@/lib/clipboard";
import { capMarks } from "@/lib/marks";
import { LazyMarkdownView } from "./LazyMarkdownView";
import {
  CitationList,
  ModelUnavailableNotice,
  ModelVersionTag,
  QuotaNotice,
  RetryNote,
  SearchSuggestions,
  ThinkingBlock,
  UrlContextList,
  UsageLine,
} from "./ReplyExtras";

const AttachmentRows = memo(function AttachmentRows({ files }: { files: FileInfo[] }) {
  const { t } = useTranslation();
  return (
    <div className="mt-1 flex flex-col gap-0.5" data-testid="attachments">
      <div className="flex items-center gap-1 text-xs font-light text-gray-400">
        <span>{t("attachment")}</span>
        <ChevronDown className="h-3 w-3" />
      </div>
      {files.map((f, i) => (
        <div
          key={i}
          role="button"
          tabIndex={0}
          className="flex cursor-pointer items-center gap-1 rounded-sm text-xs text-gray-600 outline-none hover:text-gray-900 focus-visible:ring-2 focus-visible:ring-ring"
          onClick={() => void app.OpenFile(f.path).catch(() => {})}
          onKeyDown={(e) => {
            if (e.key !== "Enter" && e.key !== " ") return;
            e.preventDefault();
            void app.OpenFile(f.path).catch(() => {});
          }}
        >
          {f.fileType === "img" ? <FileImage className="h-4 w-4 shrink-0" /> : <FileText className="h-4 w-4 shrink-0" />}
          <span className="truncate">{baseName(f.path)}</span>
        </div>
      ))}
    </div>
  );
});

const entryAction =
  "flex items-center gap-1 rounded-sm border-0 bg-transparent px-1 text-xs text-gray-500 outline-none hover:text-gray-800 focus-visible:ring-2 focus-visible:ring-ring";

/** "Branch from here": a new session with the conversation up to this entry. */
function BranchButton({ id, onBranch, iconOnly = false }: { id: string; onBranch: (msgId: string) => void; iconOnly?: boolean }) {
  const { t } = useTranslation();
  return (
    <button type="button" className={entryAction} aria-label={t("branchFromHere")} title={t("branchFromHere")} onClick={() => onBranch(id)}>
      <GitBranch className="h-3 w-3" />
      {iconOnly ? null : t("branchFromHere")}
    </button>
  );
}

/** "Edit": the prompt goes back into the composer, to be sent into a branch. */
function EditButton({ m, onEdit }: { m: DisplayMessage; onEdit: (m: DisplayMessage) => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className={entryAction} aria-label={t("edit")} title={t("edit")} onClick={() => onEdit(m)}>
      <Pencil className="h-3 w-3" />
    </button>
  );
}

function UserBubble({ m, onBranch, onEdit }: { m: DisplayMessage; onBranch?: (msgId: string) => void; onEdit?: (m: DisplayMessage) => void }) {
  const files = m.files ?? [];
  return (
    <div className="flex w-full flex-col items-end px-4" data-role="user">
      <div className="max-w-[90%] rounded-2xl bg-gray-100 px-3 py-2 text-[14px]">
        <LazyMarkdownView text={userBubbleMarkdown(m.message, files)} from="user" />
        {files.length > 0 ? <AttachmentRows files={files} /> : null}
      </div>
      {onBranch || onEdit ? (
        <div className="mt-0.5 flex h-5 items-center">
          {onEdit ? <EditButton m={m} onEdit={onEdit} /> : null}
          {onBranch ? <BranchButton id={m.id} onBranch={onBranch} iconOnly /> : null}
        </div>
      ) : null}
    </div>
  );
}

/** A small line under a reply: why it ended early (with the API's words for
 * it, when given), or that it was not stored. */
function NoticeLine({ notice, finishMessage }: { notice: Exclude<ReplyNotice, { kind: "failed" }>; finishMessage?: string }) {
  const { t } = useTranslation();
  return (
    <div
      className={notice.kind === "notSaved" ? "mt-1 text-xs text-red-600 dark:text-red-400" : "mt-1 text-xs text-gray-400"}
      data-testid={notice.kind === "stopped" ? "reply-stopped" : "reply-notice"}
    >
      {notice.key ? t(notice.key) : null}
      {notice.rest}
      {notice.kind === "notSaved" ? <span data-testid="not-saved-kept">{t("notSavedKept")}</span> : null}
      {notice.kind === "ended" && finishMessage ? (
        <span className="ml-1" data-testid="finish-message">
          — {finishMessage}
        </span>
      ) : null}
    </div>
  );
}

function ReplyBlock({
  m,
  onRegenerate,
  onBranch,
}: {
  m: DisplayMessage;
  onRegenerate?: (replyId: string) => void;
  onBranch?: (msgId: string) => void;
}) {
  const { t } = useTranslation();
  const notice = replyNotice(m);
  const text = replyCopyText(m, notice, t("requestError"));
  const extras = m.extras;
  return (
    <div className="mt-2 w-full px-2 text-gray-600" data-role="model">
      {extras?.thought ? <ThinkingBlock thought={extras.thought} answering={m.message !== ""} finished={Boolean(m.finished)} /> : null}
      {notice?.kind === "failed" ? (
        <>
          {/* Text shown before the failure stays, with the error under it. */}
          {m.message ? <LazyMarkdownView text={m.message} live={!m.finished} /> : null}
          <LazyMarkdownView text={errorMarkdown(t("requestError"), notice.rest)} />
        </>
      ) : (
        <LazyMarkdownView text={m.message} live={!m.finished} />
      )}
      {extras?.retry && !m.finished && m.message === "" ? <RetryNote attempt={extras.retry.attempt} of={extras.retry.of} /> : null}
      {notice?.kind === "failed" && extras?.quota ? (
        <QuotaNotice replyId={m.id} message={extras.quota.message} retryDelay={extras.quota.retryDelay} />
      ) : null}
      {notice?.kind === "failed" && extras?.unavailableModel ? <ModelUnavailableNotice model={extras.unavailableModel} /> : null}
      {extras?.citations && extras.citations.length > 0 ? <CitationList citations={extras.citations} /> : null}
      {extras?.urls && extras.urls.length > 0 ? <UrlContextList urls={extras.urls} /> : null}
      {extras?.searchEntry ? <SearchSuggestions html={extras.searchEntry} /> : null}
      {notice && notice.kind !== "failed" ? <NoticeLine notice={notice} finishMessage={extras?.finishMessage} /> : null}
      {/* The row is there from the start and shown once the reply is
          finished: adding it then would make the Markdown view stop being
          the last child and restyle the whole reply. */}
      <div hidden={!m.finished}>
        <div className="mt-1 flex h-6 items-center border-t border-gray-100">
          <button type="button" className={entryAction} onClick={() => void writeClipboard(text)}>
            <Copy className="h-3 w-3" />
            {t("copy")}
          </button>
          {onRegenerate ? (
            <button type="button" className={entryAction} onClick={() => onRegenerate(m.id)}>
              <RefreshCw className="h-3 w-3" />
              {t("regenerate")}
            </button>
          ) : null}
          {onBranch ? <BranchButton id={m.id} onBranch={onBranch} /> : null}
          {extras?.usage ? <UsageLine usage={extras.usage} /> : null}
          {extras?.modelVersion ? <ModelVersionTag model={extras.modelVersion} /> : null}
        </div>
      </div>
    </div>
  );
}

/** Stands in for an entry not drawn yet. Until it first comes near the view
 * it is only its estimated room, `estimate` pixels: a long conversation holds
 * hundreds of them, and creating and styling their text is most of the cost
 * of opening it. Near the view (`plain`) it shows its text unformatted in the
 * same place, and the copy row's room, so that it takes about the height of
 * its drawing; laid out only while on screen, and until then in the same
 * room, so that showing the text moves nothing. */
function DeferredEntry({ m, estimate, plain }: { m: DisplayMessage; estimate: number; plain: boolean }) {
  const style = plain ? ({ contentVisibility: "auto", containIntrinsicSize: `auto ${estimate}px` } as const) : { height: estimate };
  if (m.role === "user") {
    return (
      <div className="flex w-full justify-end px-4" data-role="user" data-deferred="" style={style}>
        {plain ? (
          <div className="max-w-[90%] whitespace-pre-wrap break-words rounded-2xl bg-gray-100 px-3 py-2 text-[14px] leading-relaxed">
            {capMarks(m.message)}
          </div>
        ) : null}
      </div>
    );
  }
  return (
    <div className="mt-2 w-full px-2 text-gray-600" data-role="model" data-deferred="" style={style}>
      {plain ? (
        <div className="whitespace-pre-wrap break-words text-[14px] leading-relaxed">{capMarks(m.message) || (m.isError ? m.errInfo : "")}</div>
      ) : null}
      {plain && m.finished ? <div className="mt-1 h-6 border-t border-gray-100" /> : null}
    </div>
  );
}

/** An entry drawn as plain text with a small notice, when drawing it
 * failed. */
function PlainEntry({ m }: { m: DisplayMessage }) {
  const { t } = useTranslation();
  const user = m.role === "user";
  return (
    <div className={user ? "flex w-full justify-end px-4" : "mt-2 w-full px-2 text-gray-600"} data-role={user ? "user" : "model"}>
      <div className={user ? "max-w-[90%] rounded-2xl bg-gray-100 px-3 py-2" : ""}>
        <div className="whitespace-pre-wrap break-words text-[14px] leading-relaxed">
          {capMarks(m.message)}
          {m.isError && m.errInfo ? (m.message ? "\n\n" : "") + m.errInfo : null}
        </div>
        <div className="mt-1 text-xs text-gray-400" data-testid="render-failed">
          {t("renderFailed")}
        </div>
      </div>
    </div>
  );
}

/** Keeps a failure to draw one entry inside that entry: it shows as plain
 * text instead of taking the page down. The next version of the entry (a
 * streamed piece) is drawn normally again. */
class EntryBoundary extends Component<{ m: DisplayMessage; children: ReactNode }, { failed: boolean; m: DisplayMessage }> {
  state = { failed: false, m: this.props.m };

  static getDerivedStateFromProps(props: { m: DisplayMessage }, state: { m: DisplayMessage }) {
    return props.m === state.m ? null : { failed: false, m: props.m };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error("Message could not be drawn:", error);
  }

  render() {
    return this.state.failed ? <PlainEntry m={this.props.m} /> : this.props.children;
  }
}

/** One entry; redrawn only when its message object, its role or its
 * deferral changes. `estimate` is set while the entry is deferred; `plain`
 * once a deferred entry has come near the view. */
export const MessageEntry = memo(
  function MessageEntry({
    m,
    estimate,
    plain,
    onRegenerate,
    onBranch,
    onEdit,
  }: {
    m: DisplayMessage;
    role: string;
    estimate: number | undefined;
    plain: boolean;
    onRegenerate?: (replyId: string) => void;
    onBranch?: (msgId: string) => void;
    onEdit?: (m: DisplayMessage) => void;
  }) {
    if (m.role === "system") return null;
    let drawn;
    if (estimate !== undefined) drawn = <DeferredEntry m={m} estimate={estimate} plain={plain} />;
    else if (m.role === "user") drawn = <UserBubble m={m} onBranch={onBranch} onEdit={onEdit} />;
    else drawn = <ReplyBlock m={m} onRegenerate={onRegenerate} onBranch={onBranch} />;
    return <EntryBoundary m={m}>{drawn}</EntryBoundary>;
  },
  (a, b) =>
    a.m === b.m &&
    a.role === b.role &&
    a.estimate === b.estimate &&
    a.plain === b.plain &&
    a.onRegenerate === b.onRegenerate &&
    a.onBranch === b.onBranch &&
    a.onEdit === b.onEdit,
);
