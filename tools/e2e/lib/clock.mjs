// Times for seeded sessions, chosen by the local calendar day they must be
// grouped under, so that no flow depends on the hour it runs at. The page
// groups sessions by local day (today, yesterday, N days ago, ...).
import { setTimeout as sleep } from 'node:timers/promises';

const HOUR = 3600;
// A flow seeds, then asserts within a minute or two: closer to midnight than
// this, it waits for the new day before seeding.
const MARGIN_S = 3 * 60;

/** Unix seconds of the local midnight that began the day `daysBack` days ago. */
export function dayStart(daysBack = 0, now = new Date()) {
  return Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack).getTime() / 1000);
}

/** Unix seconds at local noon `daysBack` days ago (far from both midnights). */
export function noonOf(daysBack) {
  return dayStart(daysBack) + 12 * HOUR;
}

/**
 * `count` distinct Unix seconds of today, oldest first, none in the future:
 * spread between the day's start and now, each at least a second apart.
 */
export function todayTimes(count) {
  const now = Math.floor(Date.now() / 1000);
  const start = dayStart(0);
  const step = Math.max(1, Math.floor((now - start) / (count + 1)));
  return Array.from({ length: count }, (_, i) => now - (count - i) * Math.min(step, 60));
}

/**
 * Waits, when the local day is about to end, until the next one has begun
 * (and `todayTimes` has room for distinct seconds), so that what a flow seeds
 * as today is still today when it asserts.
 */
export async function awayFromMidnight() {
  for (;;) {
    const now = Date.now() / 1000;
    const sinceStart = now - dayStart(0);
    const untilEnd = dayStart(-1) - now;
    if (untilEnd > MARGIN_S && sinceStart >= 10) return;
    const wait = untilEnd <= MARGIN_S ? untilEnd + 10 : 10 - sinceStart;
    console.log(`# waiting ${Math.ceil(wait)} s: too close to midnight to seed today's sessions`);
    await sleep(Math.ceil(wait) * 1000);
  }
}
