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

/**
 * The visible heading of a group: the number (only when above 0) directly
 * followed by the translated unit, with no space in between.
 */
export function groupLabel(group: DateGroup, t: (key: string) => string): string {
  if (group.unit === "") return "";
  const text = t(group.unit);
  return group.tidx > 0 ? `${group.tidx}${text}` : text;
}
