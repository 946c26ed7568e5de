import { client } from "@/bridge/bridge";
import type { GeminiMessageRecord } from "@/bridge/types";

/**
 * The stored id of the prompt `promptId` on screen. A prompt drawn from the
 * store carries it; one sent from this page carries an id of the page's own,
 * and is then the stored user record just before its reply (`replyId`, the
 * entry after it, whose id the engine gave).
 */
export function storedPromptId(records: GeminiMessageRecord[], promptId: string, replyId: string | undefined): string | undefined {
  if (records.some((r) => r.MsgUUID === promptId && r.Role === "user")) return promptId;
  const at = replyId === undefined ? -1 : records.findIndex((r) => r.MsgUUID === replyId);
  return at > 0 && records[at - 1].Role === "user" ? records[at - 1].MsgUUID : undefined;
}

export interface BranchRequest {
  /** The session branched from. */
  source: string;
  /** The message on screen the branch ends at, and the entry after it. */
  at: string;
  next: string | undefined;
  /** Whether the branch holds the message itself (a branch from a message)
   * or only what came before it (an edited prompt, sent again there). */
  withMessage: boolean;
  /** The branch's title: the source's name ("" when it has none) with the
   * branch suffix. */
  title: (sourceName: string) => string;
}

/**
 * Makes a new session holding the conversation up to the message, titled
 * after the original, and opens it with `open`, whose answer it gives. The
 * original stays as it was. Rejects when the message is not stored or the
 * engine refused the branch.
 */
export async function branchAndOpen(req: BranchRequest, open: (uuid: string) => Promise<boolean>): Promise<boolean> {
  // A message sent from this page carries an id of the page's own: branch
  // at its stored record.
  const records = (await client.GetHistoryMessageRecord(req.source)) ?? [];
  const stored = records.some((r) => r.MsgUUID === req.at) ? req.at : storedPromptId(records, req.at, req.next);
  if (stored === undefined) throw new Error("the message is not stored");
  const branch = await client.BranchSession(req.source, stored, req.withMessage);
  const sessions = await client.ListAllSessions().catch(() => []);
  const name = sessions.find((s) => s.uuid === req.source)?.sessionName ?? "";
  await client.UpdateSessionTitle(branch, req.title(name)).catch(() => {});
  return open(branch);
}
