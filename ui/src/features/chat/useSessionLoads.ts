import { useCallback, useRef, type RefObject } from "react";
import { client } from "@/bridge/bridge";
import type { MessageListHandle } from "@/components/chat/MessageList";
import { useLatest } from "@/lib/useLatest";
import { extrasById } from "./extras";
import { recordToDisplay } from "./messages";

export interface SessionLoads {
  /** Opens a stored session: the engine first, then its records. True once
   * it is on screen; false when a later load or a failure came first. */
  showSession(uuid: string): Promise<boolean>;
  /** A new session started: the loads still on their way are dropped. */
  supersede(): void;
}

/**
 * Session loads: each one made or a new session started supersedes the
 * loads before it, whose answers are then dropped; the engine is asked in
 * the same order, one load after the other, so the session it holds is the
 * one shown. `shown` runs once a session is on screen.
 */
export function useSessionLoads(list: RefObject<MessageListHandle | null>, shown: () => void): SessionLoads {
  const loads = useRef<{ latest: number; chain: Promise<unknown> }>({ latest: 0, chain: Promise.resolve() });
  const shownRef = useLatest(shown);

  const showSession = useCallback(
    (uuid: string): Promise<boolean> => {
      const l = loads.current;
      const mine = ++l.latest;
      const current = () => l.latest === mine;
      const done = l.chain
        .then(() => (current() ? client.LoadSavedSession(uuid) : undefined))
        .then(() => (current() ? client.GetHistoryMessageRecord(uuid) : undefined))
        .then(async (records) => {
          if (!current()) return false;
          // Without its extras the conversation is still shown.
          const extras = extrasById(await client.GetReplyExtras(uuid).catch(() => []));
          if (!current()) return false;
          list.current?.loadMsgs(
            (records ?? []).map((r) => {
              const m = recordToDisplay(r);
              const e = extras.get(m.id);
              return e ? { ...m, extras: e } : m;
            }),
          );
          shownRef.current();
          return true;
        })
        .catch(() => false);
      l.chain = done;
      return done;
    },
    [list, shownRef],
  );

  const supersede = useCallback(() => {
    loads.current.latest++;
  }, []);

  return { showSession, supersede };
}
