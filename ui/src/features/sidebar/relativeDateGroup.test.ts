import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dateGrouper, groupLabel, relativeDateGroup, type DateGroup } from "./relativeDateGroup";

const en: Record<string, string> = {
  today: "Today",
  yesterday: "Yesterday",
  theDayBeforeYesterday: "The day before yesterday",
  days: "days ago",
  weeks: "weeks ago",
  months: "months ago",
  years: "years ago",
};
const zh: Record<string, string> = {
  today: "今天",
  yesterday: "昨天",
  theDayBeforeYesterday: "前天",
  days: "天前",
  weeks: "周前",
  months: "月前",
  years: "年前",
};
const tr = (table: Record<string, string>) => (key: string) => table[key] ?? key;

/** Unix seconds of a local wall-clock time. */
const secs = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime() / 1000;

describe("relativeDateGroup with a fixed clock", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // [case, now (local), session time (Unix s), expected group, English label]
  const cases: [string, Date, unknown, DateGroup, string][] = [
    ["exactly today midnight", new Date(2026, 2, 10, 15, 0), secs(2026, 3, 10, 0, 0, 0), { tidx: 0, unit: "today" }, "Today"],
    ["now itself", new Date(2026, 2, 10, 15, 0), secs(2026, 3, 10, 15, 0), { tidx: 0, unit: "today" }, "Today"],
    ["one second before midnight", new Date(2026, 2, 10, 15, 0), secs(2026, 3, 9, 23, 59, 59), { tidx: 0, unit: "yesterday" }, "Yesterday"],
    ["23:59 yesterday seen at 00:01", new Date(2026, 2, 10, 0, 1), secs(2026, 3, 9, 23, 59), { tidx: 0, unit: "yesterday" }, "Yesterday"],
    ["yesterday 00:00 seen at 23:59", new Date(2026, 2, 10, 23, 59), secs(2026, 3, 9, 0, 0), { tidx: 0, unit: "yesterday" }, "Yesterday"],
    [
      "00:01 two days back seen at 23:59",
      new Date(2026, 2, 10, 23, 59),
      secs(2026, 3, 8, 0, 1),
      { tidx: 0, unit: "theDayBeforeYesterday" },
      "The day before yesterday",
    ],
    [
      "23:59 two days back seen at 00:01",
      new Date(2026, 2, 10, 0, 1),
      secs(2026, 3, 8, 23, 59),
      { tidx: 0, unit: "theDayBeforeYesterday" },
      "The day before yesterday",
    ],
    ["three days back", new Date(2026, 2, 10, 12, 0), secs(2026, 3, 7, 18, 0), { tidx: 3, unit: "days" }, "3days ago"],
    ["six days back", new Date(2026, 2, 10, 12, 0), secs(2026, 3, 4, 0, 0), { tidx: 6, unit: "days" }, "6days ago"],
    ["exactly seven days back", new Date(2026, 2, 10, 12, 0), secs(2026, 3, 3, 12, 0), { tidx: 1, unit: "weeks" }, "1weeks ago"],
    ["13 days back", new Date(2026, 2, 20, 12, 0), secs(2026, 3, 7, 23, 0), { tidx: 1, unit: "weeks" }, "1weeks ago"],
    ["27 days back", new Date(2026, 2, 28, 12, 0), secs(2026, 3, 1, 9, 0), { tidx: 3, unit: "weeks" }, "3weeks ago"],
    ["29 days back in the same month", new Date(2026, 0, 31, 12, 0), secs(2026, 1, 2, 12, 0), { tidx: 0, unit: "months" }, "months ago"],
    ["16 days back across the year end", new Date(2026, 0, 5, 12, 0), secs(2025, 12, 20, 12, 0), { tidx: 2, unit: "weeks" }, "2weeks ago"],
    ["28 days back, previous month", new Date(2026, 2, 1, 12, 0), secs(2026, 2, 1, 12, 0), { tidx: 1, unit: "months" }, "1months ago"],
    ["eleven months back", new Date(2026, 11, 15, 12, 0), secs(2026, 1, 1, 0, 0), { tidx: 11, unit: "months" }, "11months ago"],
    ["twelve months back is a year", new Date(2026, 0, 5, 12, 0), secs(2025, 1, 10, 12, 0), { tidx: 1, unit: "years" }, "1years ago"],
    ["several years back", new Date(2026, 5, 1, 12, 0), secs(2021, 8, 1, 12, 0), { tidx: 5, unit: "years" }, "5years ago"],
    ["one second in the future", new Date(2026, 2, 10, 12, 0), secs(2026, 3, 10, 12, 0, 1), { tidx: -2, unit: "" }, ""],
    ["a string time", new Date(2026, 2, 10, 12, 0), "1700000000", { tidx: -2, unit: "" }, ""],
    ["undefined time", new Date(2026, 2, 10, 12, 0), undefined, { tidx: -2, unit: "" }, ""],
    ["NaN time", new Date(2026, 2, 10, 12, 0), Number.NaN, { tidx: -2, unit: "" }, ""],
  ];

  it.each(cases)("%s", (_name, now, time, expected, label) => {
    vi.setSystemTime(now);
    const group = relativeDateGroup(time);
    expect(group).toEqual(expected);
    expect(groupLabel(group, tr(en))).toBe(label);
  });
});

describe("groupLabel", () => {
  it.each([
    [{ tidx: 3, unit: "days" } as DateGroup, "3天前", "3days ago"],
    [{ tidx: 1, unit: "weeks" } as DateGroup, "1周前", "1weeks ago"],
    [{ tidx: 0, unit: "months" } as DateGroup, "月前", "months ago"],
    [{ tidx: 0, unit: "yesterday" } as DateGroup, "昨天", "Yesterday"],
    [{ tidx: -2, unit: "" } as DateGroup, "", ""],
  ])("%o joins number and unit without a space", (group, zhLabel, enLabel) => {
    expect(groupLabel(group, tr(zh))).toBe(zhLabel);
    expect(groupLabel(group, tr(en))).toBe(enLabel);
  });
});

describe("dateGrouper", () => {
  it("gives what relativeDateGroup gives, for times in any order and odd values", () => {
    const now = new Date(2026, 2, 10, 12, 30);
    const group = dateGrouper(now);
    const base = now.getTime() / 1000;
    // Every 37 minutes back over 14 months, then the same times shuffled, then odd values.
    const times: unknown[] = Array.from({ length: 16000 }, (_, i) => base + 3600 - i * 37 * 60);
    const shuffled = times.map((_, i) => times[(i * 7919) % times.length]);
    for (const x of [...times, ...shuffled, NaN, "1", null, base, base + 1, Infinity]) expect(group(x), String(x)).toEqual(relativeDateGroup(x, now));
  });
});
