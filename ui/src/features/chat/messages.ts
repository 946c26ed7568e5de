import type { FileInfo, GeminiMessageRecord, Message, ReplyExtraEvent } from "@/bridge/types";
import { mergeExtra, type ReplyExtras } from "./extras";
import { IMAGES_LEFT_OUT, NOT_SAVED, REPLY_ENDED, STOPPED, UNFINISHED } from "@/bridge/texts";

/** One entry of the message list: the engine's Message plus the prompt's
 * attachments. */
export interface DisplayMessage {
  id: string;
  role: string;
  message: string;
  isError?: boolean;
  errInfo?: string;
  finished?: boolean;
  files?: FileInfo[] | null;
  /** A reply's thinking, token usage, Search Suggestions and URL context. */
  extras?: ReplyExtras;
}

/** Continues the last entry with a streamed piece: the piece's text is added
 * to the last entry's text, every other field comes from the piece (a field
 * the piece lacks is not carried over). An empty list becomes [piece]. */
export function appendLast(list: readonly DisplayMessage[], piece: DisplayMessage): DisplayMessage[] {
  if (list.length === 0) return [piece];
  const last = list[list.length - 1];
  const merged: DisplayMessage = { ...piece, message: (last.message ?? "") + (piece.message ?? "") };
  return [...list.slice(0, -1), merged];
}

/** Index of the last entry with this id, -1 when there is none. */
function lastIndexOfId(list: readonly DisplayMessage[], id: string): number {
  for (let i = list.length - 1; i >= 0; i--) if (list[i].id === id) return i;
  return -1;
}

/** Continues the reply that has the piece's id, merged as `appendLast` does.
 * A reply that is not in the list belongs to a conversation no longer on
 * screen: the list is returned as it is (the same array). */
export function continueReply(list: DisplayMessage[], piece: DisplayMessage): DisplayMessage[] {
  const at = lastIndexOfId(list, piece.id);
  if (at < 0) return list;
  const merged: DisplayMessage = { ...piece, message: (list[at].message ?? "") + (piece.message ?? "") };
  // The extras travel apart from the pieces: the entry keeps them.
  if (list[at].extras && !piece.extras) merged.extras = list[at].extras;
  return [...list.slice(0, at), merged, ...list.slice(at + 1)];
}

/** Adds an extra to the reply with its id; the list as it is when that reply
 * is not on screen or the extra changes nothing. */
export function addExtra(list: DisplayMessage[], ev: ReplyExtraEvent): DisplayMessage[] {
  const at = lastIndexOfId(list, ev.id);
  if (at < 0) return list;
  const extras = mergeExtra(list[at].extras, ev);
  if (extras === list[at].extras) return list;
  return [...list.slice(0, at), { ...list[at], extras }, ...list.slice(at + 1)];
}

/** Starts a reply right after its prompt, so that a prompt sent while an
 * earlier reply streams keeps its place after that reply. When the prompt is
 * not in the list (another conversation is on screen) the list is returned
 * as it is; a reply already in the list is continued instead. */
export function startReply(list: DisplayMessage[], promptId: string, piece: DisplayMessage): DisplayMessage[] {
  if (lastIndexOfId(list, piece.id) >= 0) return continueReply(list, piece);
  const at = lastIndexOfId(list, promptId);
  if (at < 0 || list[at].role !== "user") return list;
  return [...list.slice(0, at + 1), piece, ...list.slice(at + 1)];
}

/** Puts a reply asked again in the place of the reply it replaces (the
 * entry `oldId`); the list as it is when that entry is not on screen. */
export function replaceReply(list: DisplayMessage[], oldId: string, piece: DisplayMessage): DisplayMessage[] {
  if (lastIndexOfId(list, piece.id) >= 0) return continueReply(list, piece);
  const at = lastIndexOfId(list, oldId);
  if (at < 0 || list[at].role === "user") return list;
  return [...list.slice(0, at), piece, ...list.slice(at + 1)];
}

/** An odd number of entries means a prompt is awaiting its reply. */
export function awaitingReply(count: number): boolean {
  return count % 2 === 1;
}

/** Text after the last separator: the backslash when the path holds one,
 * else "/"; the whole path when there is none. */
export function baseName(path: string): string {
  const sep = path.includes("\\") ? "\\" : "/";
  const i = path.lastIndexOf(sep);
  return i < 0 ? path : path.slice(i + 1);
}

/** Address of a local file through the host's disk route. Characters that a
 * Markdown link destination cannot hold as they stand, and the URL
 * delimiters "#" and "?" (which would end the path), are percent-encoded;
 * the route decodes them again. */
export function diskAddress(path: string): string {
  return "/datainuserdisk/" + path.replace(/[%\s()<>\\[\]"`#?]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0"));
}

/** The Markdown of a user bubble: every image attachment, in order, is put in
 * front of the text, so the last image comes first; one space per image is
 * added at the end. */
export function userBubbleMarkdown(message: string, files: readonly FileInfo[] | null | undefined): string {
  let text = message;
  for (const f of files ?? []) {
    if (f.fileType === "img") text = "![](" + diskAddress(f.path) + ") " + text + " ";
  }
  return text;
}

/** The Markdown shown (and copied) for a failed reply. */
export function errorMarkdown(label: string, errInfo: string | undefined): string {
  return "**" + label + ":**\n> " + (errInfo ?? "");
}

/** How a reply's `errInfo` is shown under its text:
 * - "failed": the exchange failed (`isError`), shown as the error Markdown;
 * - "notSaved": the reply is whole but could not be stored (`isError`,
 *   errInfo "not saved: ..."), a small notice;
 * - "ended": the model cut the reply short (not an error, errInfo
 *   "reply ended: ..."), a small grey notice; so are "older images left out
 *   of the request: N" (the history's oldest generated images did not fit
 *   in the request) and any other errInfo of a
 *   reply that did not fail.
 *   A reply stored while it streamed whose program ended before it did
 *   (errInfo "unfinished") is shown that way too, marked unfinished.
 * - "stopped": the user stopped the reply (errInfo "stopped"): what arrived
 *   stays, with a small mark; when nothing had arrived the exchange failed,
 *   and the mark alone is shown.
 * `key` is the translation key of the notice's prefix (replacing the sent
 * prefix), `rest` the text after that prefix as sent. */
export type ReplyNotice =
  | { kind: "failed"; rest: string }
  | {
      kind: "notSaved" | "ended" | "stopped";
      key: "notSaved" | "replyEnded" | "stopped" | "imagesLeftOut" | "replyUnfinished" | null;
      rest: string;
    };

export function replyNotice(m: Pick<DisplayMessage, "isError" | "errInfo">): ReplyNotice | null {
  const info = m.errInfo ?? "";
  if (info === STOPPED) return { kind: "stopped", key: "stopped", rest: "" };
  if (m.isError) {
    if (info.startsWith(NOT_SAVED)) return { kind: "notSaved", key: "notSaved", rest: info.slice(NOT_SAVED.length) };
    return { kind: "failed", rest: info };
  }
  if (info === "") return null;
  if (info === UNFINISHED) return { kind: "ended", key: "replyUnfinished", rest: "" };
  if (info.startsWith(REPLY_ENDED)) return { kind: "ended", key: "replyEnded", rest: info.slice(REPLY_ENDED.length) };
  if (info.startsWith(IMAGES_LEFT_OUT)) return { kind: "ended", key: "imagesLeftOut", rest: info.slice(IMAGES_LEFT_OUT.length) };
  return { kind: "ended", key: null, rest: info };
}

/** A stored record as a list entry. */
export function recordToDisplay(r: GeminiMessageRecord): DisplayMessage {
  return {
    role: r.Role,
    message: r.Message,
    id: r.MsgUUID,
    isError: r.IsError,
    errInfo: r.ErrInfo,
    files: r.files,
    // A reply left unfinished by a program that ended is drawn as a whole
    // reply (with its mark), not as one still streaming.
    finished: r.Finished || (r.Role !== "user" && !r.IsError && r.ErrInfo === UNFINISHED),
  };
}

/** A streamed Message as a list entry (it carries no attachments). */
export function messageToDisplay(m: Message): DisplayMessage {
  return { ...m };
}

/** The Markdown a reply block copies: its text, and for a failed reply the
 * error Markdown (alone when no text came before the failure). */
export function replyCopyText(m: DisplayMessage, notice: ReplyNotice | null, label: string): string {
  if (notice?.kind !== "failed") return m.message;
  const error = errorMarkdown(label, notice.rest);
  return m.message ? m.message + "\n\n" + error : error;
}

/** The Markdown the last reply of a conversation copies (what its copy
 * button copies), or null when there is no reply. */
export function lastReplyCopyText(list: readonly DisplayMessage[], label: string): string | null {
  for (let i = list.length - 1; i >= 0; i--) {
    const m = list[i];
    if (m.role === "model") return replyCopyText(m, replyNotice(m), label);
  }
  return null;
}
