import { groupLabel, relativeDateGroup } from "./relativeDateGroup";

/** The fields of a stored session that the sidebar reads. */
export interface ListedSession {
  uuid: string;
  sessionName: string;
  updateTime: number;
  instruction: string;
}

export type SidebarRow<S extends ListedSession = ListedSession> = { kind: "header"; label: string } | { kind: "session"; session: S };

/**
 * Whether a session passes the search filter: an empty filter passes
 * everything; otherwise the name, lower-cased by the locale's rules, must
 * contain the lower-cased filter. The "unnamed" placeholder is never searched.
 */
export function matchesFilter(sessionName: string, filter: string): boolean {
  if (filter === "") return true;
  return sessionName.toLocaleLowerCase().includes(filter.toLocaleLowerCase());
}

/**
 * Builds the visible rows in the order given: a header whenever the label of a
 * shown session differs from the previous shown one, so headers only appear
 * for groups that have a shown row.
 */
export function buildSidebarRows<S extends ListedSession>(
  sessions: readonly S[],
  filter: string,
  t: (key: string) => string,
  now: Date = new Date(),
): SidebarRow<S>[] {
  const rows: SidebarRow<S>[] = [];
  let previous = "";
  for (const session of sessions) {
    if (!matchesFilter(session.sessionName, filter)) continue;
    const label = groupLabel(relativeDateGroup(session.updateTime, now), t);
    if (label !== previous) {
      rows.push({ kind: "header", label });
      previous = label;
    }
    rows.push({ kind: "session", session });
  }
  return rows;
}
