/** Translation keys a date group can carry; "" for sessions without a usable time. */
export type DateUnit = "" | "today" | "yesterday" | "theDayBeforeYesterday" | "days" | "weeks" | "months" | "years";

export interface DateGroup {
  tidx: number;
  unit: DateUnit;
}

const DAY_MS = 24 * 60 * 60 * 1000;

function startOfLocalDay(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/**
 * Groups a session by the age of its `updateTime` (Unix seconds) relative to
 * `now`, in local time. Sessions with no usable time, or a time in the future,
 * land in (-2, "") and get an empty label.
 */
export function relativeDateGroup(updateTime: unknown, now: Date = new Date()): DateGroup {
  if (typeof updateTime !== "number" || !Number.isFinite(updateTime)) {
    return { tidx: -2, unit: "" };
  }
  const sessionMs = updateTime * 1000;
  const nowMs = now.getTime();
  if (sessionMs > nowMs) {
    return { tidx: -2, unit: "" };
  }
  if (sessionMs >= startOfLocalDay(now)) {
    return { tidx: 0, unit: "today" };
  }

  const session = new Date(sessionMs);
  const days = Math.floor((nowMs - startOfLocalDay(session)) / DAY_MS);
  const weeks = Math.floor(days / 7);
  const years = now.getFullYear() - session.getFullYear();
  const months = years * 12 + (now.getMonth() - session.getMonth());

  if (days <= 1) return { tidx: 0, unit: "yesterday" };
  if (days === 2) return { tidx: 0, unit: "theDayBeforeYesterday" };
  if (days <= 6) return { tidx: days, unit: "days" };
  if (weeks <= 3) return { tidx: weeks, unit: "weeks" };
  if (months <= 11) return { tidx: months, unit: "months" };
  return { tidx: years, unit: "years" };
}

const NO_GROUP: DateGroup = { tidx: -2, unit: "" };
const TODAY: DateGroup = { tidx: 0, unit: "today" };

/**
 * `relativeDateGroup` for many sessions against one `now`: the group depends
 * only on the local day of a session (before today), so the day of the last
 * session looked at is kept and a session of the same day (lists are sorted
 * by time, so most are) costs no date arithmetic. The groups returned are
 * shared: do not change them.
 */
export function dateGrouper(now: Date = new Date()): (updateTime: unknown) => DateGroup {
  const nowMs = now.getTime();
  const today = startOfLocalDay(now);
  let from = 0;
  let to = 0;
  let last = NO_GROUP;
  return (updateTime) => {
    if (typeof updateTime !== "number" || !Number.isFinite(updateTime)) return NO_GROUP;
    const ms = updateTime * 1000;
    if (ms > nowMs) return NO_GROUP;
    if (ms >= today) return TODAY;
    if (ms >= from && ms < to) return last;
    const d = new Date(ms);
    from = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    to = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
    last = relativeDateGroup(updateTime, now);
    return last;
  };
}

/**
 * The visible heading of a group: the number (only when above 0) directly
 * followed by the translated unit, with no space in between.
 */
export function groupLabel(group: DateGroup, t: (key: string) => string): string {
  if (group.unit === "") return "";
  const text = t(group.unit);
  return group.tidx > 0 ? `${group.tidx}${text}` : text;
}
