import { describe, expect, it, vi } from "vitest";
import { buildSidebarRows, filterSidebarRows, labelSessions, matchesFilter, sessionInstruction, type ListedSession } from "./sessionRows";

const t = (key: string) => ({ today: "Today", yesterday: "Yesterday", days: "days ago", weeks: "weeks ago" })[key] ?? key;

const now = new Date(2026, 2, 10, 12, 0);
const at = (d: number, h = 10) => new Date(2026, 2, d, h, 0).getTime() / 1000;
const session = (uuid: string, sessionName: string, updateTime: number): ListedSession => ({
  uuid,
  sessionName,
  updateTime,
  instruction: "",
});

const describeRows = (rows: ReturnType<typeof buildSidebarRows>) => rows.map((r) => (r.kind === "header" ? `# ${r.label}` : r.session.uuid));

describe("matchesFilter", () => {
  it.each([
    ["ABCD", "abc", true],
    ["xabcx", "abc", true],
    ["xabcx", "ABC", true],
    ["", "abc", false],
    ["", "", true],
    ["anything", "", true],
    ["ab c", "abc", false],
    ["Überblick", "über", true],
    ["Straße", "STRASSE", false],
  ])("%j with filter %j → %s", (name, filter, expected) => {
    expect(matchesFilter(name, filter)).toBe(expected);
  });
});

describe("buildSidebarRows", () => {
  const sessions = [
    session("future", "Later", at(11)),
    session("t1", "ABCD", at(10, 11)),
    session("t2", "notes", at(10, 9)),
    session("y1", "xabcx", at(9)),
    session("y2", "", at(9)),
    session("d1", "trip", at(6)),
    session("w1", "abc week", at(2)),
  ];

  it("groups in the given order with a header per label change and none for the empty label on top", () => {
    expect(describeRows(buildSidebarRows(sessions, "", t, now))).toEqual([
      "future",
      "# Today",
      "t1",
      "t2",
      "# Yesterday",
      "y1",
      "y2",
      "# 4days ago",
      "d1",
      "# 1weeks ago",
      "w1",
    ]);
  });

  it("emits headers only for groups that have a shown row, and never matches unnamed sessions", () => {
    expect(describeRows(buildSidebarRows(sessions, "abc", t, now))).toEqual(["# Today", "t1", "# Yesterday", "y1", "# 1weeks ago", "w1"]);
  });

  it("shows nothing when nothing matches", () => {
    expect(buildSidebarRows(sessions, "zzz", t, now)).toEqual([]);
  });

  it("never re-sorts the list", () => {
    const shuffled = [sessions[5]!, sessions[1]!, sessions[6]!, sessions[2]!];
    expect(describeRows(buildSidebarRows(shuffled, "", t, now))).toEqual([
      "# 4days ago",
      "d1",
      "# Today",
      "t1",
      "# 1weeks ago",
      "w1",
      "# Today",
      "t2",
    ]);
  });
});

describe("labelSessions + filterSidebarRows", () => {
  const sessions = [
    session("future", "Later", at(11)),
    session("t1", "ABCD", at(10, 11)),
    session("y1", "xabcx", at(9)),
    session("y2", "", at(9)),
    session("u1", "Überblick", at(6)),
    session("w1", "abc week", at(2)),
    session("o1", "old abc", at(2) - 400 * 86400),
  ];

  it("one labelling serves every filter, each as matchesFilter and the one-step build give", () => {
    const labelled = labelSessions(sessions, t, now);
    for (const filter of ["", "abc", "ABC", "über", "x", "zzz", "", "a"]) {
      expect(filterSidebarRows(labelled, filter)).toEqual(buildSidebarRows(sessions, filter, t, now));
      const shown = filterSidebarRows(labelled, filter).flatMap((r) => (r.kind === "session" ? [r.session.uuid] : []));
      expect(shown).toEqual(sessions.filter((s) => matchesFilter(s.sessionName, filter)).map((s) => s.uuid));
    }
  });

  it("translates each group once, however many sessions share it", () => {
    const many = Array.from({ length: 500 }, (_, i) => session(`s${i}`, `n${i}`, at(10, 11) - i * 3600));
    const counted = vi.fn(t);
    labelSessions(many, counted, now);
    const groups = new Set(buildSidebarRows(many, "", t, now).flatMap((r) => (r.kind === "header" ? [r.label] : [])));
    expect(counted.mock.calls.length).toBe(groups.size);
  });
});

describe("sessionInstruction", () => {
  const listed = [
    { ...session("a", "A", at(9)), instruction: "be brief" },
    { ...session("b", "B", at(9)), instruction: "" },
  ];
  it.each([
    ["a", "be brief"],
    ["b", ""],
    ["gone", ""],
  ])("session %j → %j", (uuid, expected) => {
    expect(sessionInstruction(listed, uuid)).toBe(expected);
  });
});
