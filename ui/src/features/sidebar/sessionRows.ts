import { dateGrouper, groupLabel } from "./relativeDateGroup";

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

/** A session with the label of its date group, and its lower-cased name
 * once a filter has needed it. */
export interface LabelledSession<S extends ListedSession = ListedSession> {
  session: S;
  label: string;
  lowerName?: string;
}

/**
 * Labels every session by its date group, in the order given: the work that
 * does not depend on the filter, done once for a list and reused for every
 * filter typed over it. Each distinct group is translated once.
 */
export function labelSessions<S extends ListedSession>(
  sessions: readonly S[],
  t: (key: string) => string,
  now: Date = new Date(),
): LabelledSession<S>[] {
  const groupOf = dateGrouper(now);
  const labels = new Map<string, string>();
  return sessions.map((session) => {
    const group = groupOf(session.updateTime);
    const key = `${group.tidx}/${group.unit}`;
    let label = labels.get(key);
    if (label === undefined) {
      label = groupLabel(group, t);
      labels.set(key, label);
    }
    return { session, label };
  });
}

/**
 * The visible rows for a filter (as `matchesFilter`): a header whenever the
 * label of a shown session differs from the previous shown one, so headers
 * only appear for groups that have a shown row.
 */
export function filterSidebarRows<S extends ListedSession>(labelled: readonly LabelledSession<S>[], filter: string): SidebarRow<S>[] {
  const lowerFilter = filter === "" ? "" : filter.toLocaleLowerCase();
  const rows: SidebarRow<S>[] = [];
  let previous = "";
  for (const item of labelled) {
    if (lowerFilter !== "") {
      item.lowerName ??= item.session.sessionName.toLocaleLowerCase();
      if (!item.lowerName.includes(lowerFilter)) continue;
    }
    if (item.label !== previous) {
      rows.push({ kind: "header", label: item.label });
      previous = item.label;
    }
    rows.push({ kind: "session", session: item.session });
  }
  return rows;
}

/** Lower-cases every name ahead of the first filter (done when the search box
 * takes focus, so that the first keystroke does not pay for it). */
export function prepareFilter(labelled: readonly LabelledSession[]): void {
  for (const item of labelled) item.lowerName ??= item.session.sessionName.toLocaleLowerCase();
}

/** Both steps at once: the rows of `sessions` shown for `filter`. */
export function buildSidebarRows<S extends ListedSession>(
  sessions: readonly S[],
  filter: string,
  t: (key: string) => string,
  now: Date = new Date(),
): SidebarRow<S>[] {
  return filterSidebarRows(labelSessions(sessions, t, now), filter);
}

/** The system instruction of the session `uuid` among `sessions`, "" when it is not there. */
export function sessionInstruction(sessions: readonly ListedSession[], uuid: string): string {
  return sessions.find((s) => s.uuid === uuid)?.instruction ?? "";
}
