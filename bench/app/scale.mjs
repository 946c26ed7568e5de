// Long life and large sessions in the real app (P10, P6 at ten times), driven
// through WebKitWebDriver (the bench build takes --automation) with a store
// written by long_store:
//   1. idle PSS once the window is shown and has rested;
//   2. the 20 sessions of 1,000 messages opened in turn, each until its
//      entries are in the list and painted (and until its last reply is
//      drawn at the bottom), PSS sampled all along; then the empty session
//      and, after resting, PSS again (end - start: what was retained);
//   3. a reply of about 1 MB streamed into the empty session ([[long]] of the
//      fake server), PSS sampled until the page has drawn its end;
//   4. the session of 10,000 messages opened twice (and one of 1,000 in
//      between): click on its row -> entries in the list and painted.
// PSS = sum of Pss in /proc/<pid>/smaps_rollup over the app and all its
// descendants (WebKit's network and web processes, bwrap, xdg-dbus-proxy).
// Writes one JSON object to --out.
//
// Diagnostics (printed beside the figures, never in them):
//   --webext=DIR  the bench's web extension folder, loaded into the app's
//                 page (--web-extensions): its __benchGC() forces a full
//                 garbage collection, so the idle readings are taken once
//                 more right after one ("after GC"), telling garbage not yet
//                 collected from memory the page still holds; its clock
//                 times the phases of the large opens (bound calls, JSON
//                 parse, until the first frame).
//   --trim        the idle readings once more after malloc_trim(0) in the
//                 app's own process (through gdb): what glibc keeps of
//                 freed memory.
//   --repeat      the first long session opened 20 times instead of the 20.
//   --after-first the empty session and the idle readings once after the
//                 first long session too.
//   --rounds=N    the 20 opened N times over (idle readings after each).
//   --smaps       the app's and the web process's smaps saved beside --out
//                 at each idle reading after the GC.
//
//   node bench/app/scale.mjs --app=KESTREL --plan=PLAN.json --out=OUT.json
//        [--settle=S] [--db=APP.DB] [--log=LOG] [--webext=DIR] [--trim] [--only=stream]
// --only=stream: step 3 alone, in a new conversation right after the start
// (the plan's sessions are not opened), with the web process's PSS recorded
// every 250 ms.
// --soak=N: step 2 alone, N times over, with no readings and no rest (the
// app's long life as a soak: tools/e2e/lib/soak.sh); the result holds how
// many sessions were opened ("soak": { rounds, opened }).
import { execFileSync, spawn } from "node:child_process";
import { closeSync, openSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import { watchProcess } from "./appLife.mjs";

const opts = Object.fromEntries(process.argv.slice(2).map((a) => a.replace(/^--/, "").split(/=(.*)/s).slice(0, 2)));
const plan = JSON.parse(readFileSync(opts.plan, "utf8"));
const settleMs = Number(opts.settle ?? 10) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...a) => console.error("scale:", ...a);

// ---- processes and memory ----------------------------------------------------
function processTable() {
  const table = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      table.push({ pid: Number(name), comm: stat.slice(stat.indexOf("(") + 1, close), ppid: Number(stat.slice(close + 2).split(" ")[1]) });
    } catch {
      /* gone */
    }
  }
  return table;
}

function descendants(root, table = processTable()) {
  const set = new Set([root]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const p of table)
      if (!set.has(p.pid) && set.has(p.ppid)) {
        set.add(p.pid);
        grown = true;
      }
  }
  return table.filter((p) => set.has(p.pid));
}

/** { kb, procs, detail: "name:kb,...", anonDetail: "name:kb,..." } over
 * `root` and its descendants (anonDetail: each process's anonymous memory,
 * which unlike PSS does not move with the file pages the kernel drops). */
function pss(root) {
  let kb = 0;
  const parts = [];
  const anon = [];
  for (const p of descendants(root)) {
    try {
      const rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8");
      const m = /^Pss:\s+(\d+)/m.exec(rollup);
      if (!m) continue;
      kb += Number(m[1]);
      const name = p.comm.replace(/[^A-Za-z0-9_.-]/g, "_");
      parts.push(`${name}:${m[1]}`);
      anon.push(`${name}:${/^Anonymous:\s+(\d+)/m.exec(rollup)?.[1] ?? 0}`);
    } catch {
      /* gone or not ours */
    }
  }
  return { kb, procs: parts.length, detail: parts.join(","), anonDetail: anon.join(",") };
}

/** Samples PSS every `every` ms until stopped; keeps the highest. */
function sampler(root, every = 250) {
  let peak = pss(root);
  let samples = 1;
  const started = Date.now();
  const series = [];
  const timer = setInterval(() => {
    const now = pss(root);
    samples++;
    if (now.kb > peak.kb) peak = now;
    const web = /WebKitWebProces:(\d+)/.exec(now.detail);
    series.push([Date.now() - started, now.kb, web ? Number(web[1]) : 0]);
  }, every);
  return {
    stop() {
      clearInterval(timer);
      const now = pss(root);
      if (now.kb > peak.kb) peak = now;
      return { ...peak, samples: samples + 1, series };
    },
  };
}

// ---- a small WebDriver client --------------------------------------------------
const ELEMENT = "element-6066-11e4-a52f-4d8158b7c3c8";
let base = "";
let session = "";
// Aborted as soon as the app dies: every request and wait ends then, saying
// so, instead of waiting on a driver whose browser is gone.
let appLife = null;
async function wd(method, path, body) {
  appLife?.signal.throwIfAborted();
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: appLife?.signal,
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value ?? json).slice(0, 300)}`);
  return json.value;
}
const js = (script, ...args) => wd("POST", `/session/${session}/execute/sync`, { script, args });
async function element(css) {
  const found = await wd("POST", `/session/${session}/element`, { using: "css selector", value: css });
  return found?.[ELEMENT] ?? found?.ELEMENT ?? (found ? Object.values(found)[0] : undefined);
}
const click = (id) => wd("POST", `/session/${session}/element/${id}/click`, {});
const typeKeys = (id, text) => wd("POST", `/session/${session}/element/${id}/value`, { text });

async function waitFor(fn, what, timeout = 30000, every = 100) {
  const end = Date.now() + timeout;
  let last = "";
  for (;;) {
    appLife?.signal.throwIfAborted();
    const v = await fn().catch((e) => {
      last = ` (${e.message})`;
      return null;
    });
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last}`);
    await sleep(every);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// ---- opening a session ---------------------------------------------------------
// Installed before the click: notes the click (capture phase, so before the
// row's own handler), then checks every frame whether the list holds the
// session's entries (first and last by their MsgUUID, and their count; none
// for an empty session). "painted" = the next task after the frame that first showed
// them; "bottom" = likewise once the last reply is drawn (not standing in for
// a later drawing) and the list is at its bottom.
const WATCH_OPEN = `
  const [count, first, last] = arguments;
  const w = (window.__benchOpen = { click: null, painted: null, bottom: null, frames: 0, phases: [], scroll: [] });
  // Phases of the open on the precise clock (when the bench extension is
  // loaded): each bound call of the engine from call to answer, each large
  // JSON.parse, and the first frame holding the entries.
  const clock = window.__benchNowMs ? () => window.__benchNowMs() : () => performance.now();
  const phase = (name, from, to) => w.phases.push([name, +(from - (w.clickAt ?? from)).toFixed(1), +(to - from).toFixed(1)]);
  const engine = window.go && window.go.client && window.go.client.GeminiClient;
  if (engine && !window.__benchWrapped) {
    window.__benchWrapped = true;
    for (const name of ['LoadSavedSession', 'GetHistoryMessageRecord', 'GetReplyExtras']) {
      const call = engine[name];
      if (typeof call !== 'function') continue;
      engine[name] = function (...args) {
        const at = clock();
        return call.apply(this, args).then((v) => { window.__benchOpen && window.__benchOpen.phase(name, at, clock()); return v; });
      };
    }
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      if (typeof text !== 'string' || text.length < 100000) return parse.call(this, text, reviver);
      const at = clock();
      const v = parse.call(this, text, reviver);
      window.__benchOpen && window.__benchOpen.phase('JSON.parse ' + (text.length / 1048576).toFixed(1) + ' MB', at, clock());
      return v;
    };
  }
  w.phase = phase;
  // The first of the click's events (WebDriver's click sends all three).
  const clicked = () => { if (w.click === null) { w.click = performance.now(); w.clickAt = clock(); } };
  for (const type of ['pointerdown', 'mousedown', 'click']) document.addEventListener(type, clicked, { capture: true, once: true });
  const started = performance.now();
  const frame = () => {
    w.frames++;
    const box = document.querySelector('[data-testid=message-list]');
    // Where the list's view is while it heads for the bottom (changes only).
    if (box && w.click !== null) {
      const at = [Math.round(performance.now() - w.click), Math.round(box.scrollTop), box.scrollHeight - box.clientHeight];
      const prev = w.scroll[w.scroll.length - 1];
      if (!prev || prev[1] !== at[1] || prev[2] !== at[2]) w.scroll.push(at);
    }
    const kids = box ? [...box.children] : [];
    // Entries drawn on their own carry their key; a run of entries never
    // near the view is one block that says how many it stands for.
    const keyed = kids.filter((k) => k.hasAttribute('data-key'));
    const lastEntry = keyed[keyed.length - 1];
    const entries = keyed.length + kids.reduce((n, k) => n + Number(k.getAttribute('data-entries') || 0), 0);
    const holds = count === 0
      ? !box || !box.querySelector('[data-key]')
      : entries === count && kids[0].getAttribute('data-key') === first && lastEntry.getAttribute('data-key') === last;
    if (w.click !== null && holds) {
      if (w.painted === null) {
        w.painted = -1;
        const at = clock();
        setTimeout(() => {
          w.painted = performance.now();
          phase('first frame holding the entries', at, clock());
          w.nodes = { children: box.children.length, elements: box.getElementsByTagName('*').length };
        }, 0);
      }
      if (w.bottom === null) {
        const entry = count === 0 ? null : lastEntry.querySelector('[data-role]');
        const drawn = count === 0 || (entry && !entry.hasAttribute('data-deferred'));
        const atBottom = count === 0 || box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
        if (drawn && atBottom) { w.bottom = -1; setTimeout(() => { w.bottom = performance.now(); }, 0); }
      }
    }
    // The bottom is waited for at most 30 s after the entries were painted.
    const late = w.painted > 0 && performance.now() - w.painted > 30000;
    if ((w.bottom === null || w.bottom === -1 || w.painted === -1) && !late && performance.now() - started < 120000) requestAnimationFrame(frame);
    else w.done = true;
  };
  requestAnimationFrame(frame);`;

async function openSession(s) {
  await js(WATCH_OPEN, s.messages, s.first ?? "", s.last ?? "");
  const row = await waitFor(() => element(`[data-testid=session-row][data-uuid="${s.uuid}"]`), `the row of ${s.name}`).catch(async (e) => {
    const rows = await js('return [...document.querySelectorAll("[data-testid=session-row]")].map((r) => r.getAttribute("data-uuid") + " " + r.innerText.trim())');
    throw new Error(`${e.message}; rows: ${JSON.stringify(rows)}`);
  });
  await click(row);
  const w = await waitFor(
    async () => {
      const v = await js("return window.__benchOpen");
      return v && v.painted > 0 && (v.bottom > 0 || v.done) ? v : null;
    },
    `${s.name} drawn`,
    180000,
    50,
  );
  return {
    name: s.name,
    messages: s.messages,
    paintedMs: w.painted - w.click,
    bottomMs: w.bottom > 0 ? w.bottom - w.click : null,
    phases: w.phases,
    nodes: w.nodes,
    // The first and last few positions (ms after the click, scrollTop, its end).
    scroll: w.scroll.length > 24 ? [...w.scroll.slice(0, 12), ...w.scroll.slice(-12)] : w.scroll,
  };
}

// The bound calls of the last open, from the app's --trace-startup marks
// ("TRACE <ms> call X" / "TRACE <ms> reply X"): time from call to reply.
let traceSeen = 0;
function boundCallTimes() {
  if (!opts.log) return {};
  const lines = readFileSync(opts.log, "utf8").split("\n").slice(traceSeen);
  traceSeen += lines.length - 1;
  const open = {};
  const took = {};
  for (const l of lines) {
    const m = /^TRACE ([\d.]+) (call|reply) (\w+)/.exec(l);
    if (!m) continue;
    if (m[2] === "call") open[m[3]] = Number(m[1]);
    else if (open[m[3]] !== undefined) took[m[3]] = Number(m[1]) - open[m[3]];
  }
  return took;
}

// ---- diagnostics: forced collection, glibc's kept memory ----------------------
/** The page's heap collected (bench extension), then a short rest. */
async function collectGarbage() {
  const ms = await js("return typeof window.__benchGC === 'function' ? window.__benchGC() : null").catch(() => null);
  if (ms !== null) await sleep(2000);
  return ms;
}

/** malloc_trim(0) in the app's own process through gdb; true when it ran. */
function trimApp(pid) {
  try {
    execFileSync("gdb", ["-p", String(pid), "-batch", "-nx", "-ex", "call (int) malloc_trim(0)"], { stdio: "ignore", timeout: 60000 });
    return true;
  } catch {
    return false;
  }
}

/** --smaps: each process's /proc/<pid>/smaps beside the output (which of
 * its mappings hold the memory), under the given label. */
function saveSmaps(pid, label) {
  if (!("smaps" in opts)) return;
  for (const p of descendants(pid)) {
    if (p.comm !== "WebKitWebProces" && p.comm !== "kestrel") continue;
    try {
      writeFileSync(`${opts.out}.smaps-${label}-${p.comm}-${p.pid}.txt`, readFileSync(`/proc/${p.pid}/smaps`, "utf8"));
    } catch {
      /* gone */
    }
  }
}

/** The idle reading `kb`, then again after a forced collection and (with
 * --trim) after malloc_trim in the app's process. */
const HEAP = `
  if (typeof window.__benchHeap !== 'function') return null;
  const h = JSON.parse(window.__benchHeap());
  const types = Object.entries(h.objectTypeCounts || {}).sort((a, b) => b[1] - a[1]).slice(0, 25);
  return { size: h.heapSize, capacity: h.heapCapacity, extra: h.extraMemorySize, objects: h.objectCount, types: Object.fromEntries(types) };`;

async function idleReadings(pid, label = "idle") {
  const out = {
    elements: await js("return document.getElementsByTagName('*').length").catch(() => null),
    heapBefore: await js(HEAP).catch(() => null),
  };
  const gcMs = await collectGarbage();
  if (gcMs !== null) {
    const r = pss(pid);
    Object.assign(out, { gcMs, gcKb: r.kb, gcDetail: r.detail, gcAnonDetail: r.anonDetail });
    out.heap = await js(HEAP).catch(() => null);
    saveSmaps(pid, label);
  }
  if ("trim" in opts && trimApp(pid)) {
    await sleep(1000);
    const r = pss(pid);
    Object.assign(out, { trimKb: r.kb, trimDetail: r.detail, trimAnonDetail: r.anonDetail });
  }
  return out;
}

function countRecords() {
  if (!opts.db) return null;
  try {
    return Number(execFileSync("sqlite3", ["-readonly", `file:${opts.db}?mode=ro`, "select count(*) from message_records"], { encoding: "utf8" }).trim());
  } catch {
    return null;
  }
}

// ---- the run -------------------------------------------------------------------
const port = await freePort();
base = `http://127.0.0.1:${port}`;
const logFd = openSync(opts.log ?? "/dev/null", "w");
const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { stdio: ["ignore", logFd, logFd] });
closeSync(logFd);
const result = { sessions: plan.sessions.length };
let appPid = 0;
// The plan's sessions: of 1,000 messages, the big one, the empty one.
let long = [];
let big;
let empty;
try {
  await waitFor(() => fetch(`${base}/status`).then((r) => r.ok), "WebKitWebDriver", 20000, 50);
  session = (
    await wd("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          browserName: "kestrel",
          pageLoadStrategy: "none",
          "webkitgtk:browserOptions": {
            binary: opts.app,
            args: ["--automation", "--trace-startup", ...(opts.webext ? [`--web-extensions=${opts.webext}`] : [])],
          },
        },
      },
    })
  ).sessionId;
  appPid = await waitFor(() => Promise.resolve(descendants(driver.pid).find((p) => p.comm === "kestrel")?.pid), "the app's process", 20000);
  appLife = watchProcess(appPid, "the app");
  const onlyStream = opts.only === "stream";
  if (!onlyStream) await waitFor(() => js('return document.querySelectorAll("[data-testid=session-row]").length'), "the session rows", 60000);
  else await waitFor(() => element("[data-testid=composer-input]"), "the composer", 60000);
  long = plan.sessions.filter((s) => s.messages > 0 && s.messages < 5000);
  big = plan.sessions.find((s) => s.messages >= 5000);
  empty = plan.sessions.find((s) => s.messages === 0);

  if (opts.soak !== undefined) {
    await soak(Math.max(1, Number(opts.soak) || 1));
  } else {
    await sleep(settleMs);
    if (!onlyStream) await longLife();
    await streamLong();
    if (!onlyStream) await bigOpens();
  }
} catch (e) {
  result.error = String(e?.stack ?? e);
  log(result.error);
  process.exitCode = 1;
} finally {
  writeFileSync(opts.out, JSON.stringify(result) + "\n");
  const died = appLife?.signal.aborted;
  appLife?.stop();
  appLife = null;
  if (session && !died) await Promise.race([wd("DELETE", `/session/${session}`).catch(() => {}), sleep(5000)]);
  driver.kill("SIGTERM");
  await Promise.race([new Promise((r) => driver.once("exit", r)), sleep(3000)]);
  if (driver.exitCode === null) driver.kill("SIGKILL");
  if (appPid) {
    try {
      process.kill(appPid, "SIGKILL");
    } catch {
      /* already gone */
    }
  }
}

async function longLife() {
  const start = pss(appPid);
  const startDiag = await idleReadings(appPid, "start");
  log(`idle ${(start.kb / 1024).toFixed(1)} MB; opening ${long.length} sessions of ${long[0].messages} messages`);
  const peakSampler = sampler(appPid);
  result.opens = [];
  // --repeat: the first long session opened as many times instead (tells
  // memory kept per session from the allocator's high-water mark).
  // --after-first: the empty session once after the first long one, and the
  // idle readings there (what one long session leaves behind, beside what
  // twenty do).
  // --rounds=N: the 20 opened N times over, with the idle readings after
  // each round but the last (whether what stays grows with use or levels off).
  let index = 0;
  const round = "repeat" in opts ? long.map(() => long[0]) : long;
  const rounds = Math.max(1, Number(opts.rounds ?? 1));
  result.rounds = [];
  for (let r = 1; r < rounds; r++) {
    for (const s of round) await openSession(s);
    await openSession(empty);
    await sleep(settleMs);
    const after = pss(appPid);
    result.rounds.push({ kb: after.kb, detail: after.detail, anon: after.anonDetail, ...(await idleReadings(appPid, `round${r}`)) });
    log(`after round ${r}: ${(after.kb / 1024).toFixed(1)} MB`);
  }
  for (const s of round) {
    result.opens.push({ ...(await openSession(s)), calls: boundCallTimes() });
    if (index++ === 0 && "after-first" in opts) {
      await openSession(empty);
      await sleep(settleMs);
      const first = pss(appPid);
      result.afterFirst = { kb: first.kb, detail: first.detail, anon: first.anonDetail, ...(await idleReadings(appPid, "first")) };
      log(`after the first session: ${(first.kb / 1024).toFixed(1)} MB`);
    }
  }
  await openSession(empty);
  const peak = peakSampler.stop();
  await sleep(settleMs);
  const end = pss(appPid);
  const endDiag = await idleReadings(appPid, "end");
  result.longLife = {
    startKb: start.kb,
    peakKb: peak.kb,
    endKb: end.kb,
    samples: peak.samples,
    startDetail: start.detail,
    endDetail: end.detail,
    startAnon: start.anonDetail,
    endAnon: end.anonDetail,
    start: startDiag,
    end: endDiag,
  };
  log(`after ${long.length} sessions: peak ${(peak.kb / 1024).toFixed(1)} MB, end ${(end.kb / 1024).toFixed(1)} MB`);
}

// The long sessions opened one after another, `rounds` times over, each
// round ending on the empty session; counted as they open, so a run the app
// dies in still says how far it got.
async function soak(rounds) {
  result.soak = { rounds: 0, opened: 0 };
  for (let r = 0; r < rounds; r++) {
    for (const s of [...long, empty]) {
      await openSession(s);
      result.soak.opened++;
    }
    result.soak.rounds++;
    log(`soak: round ${r + 1} of ${rounds} done, ${result.soak.opened} sessions opened`);
  }
}

// A reply of about 1 MB into the empty session, PSS sampled until it is drawn.
async function streamLong() {
  const before = countRecords();
  const input = await element("[data-testid=composer-input]");
  await click(input);
  await typeKeys(input, "[[long kb=1024]]");
  await waitFor(() => js("return document.querySelector('[data-testid=composer-input]').value === '[[long kb=1024]]'"), "the typed prompt", 10000);
  const idle = pss(appPid);
  const peakSampler = sampler(appPid);
  const sent = Date.now();
  await typeKeys(input, "\uE007");
  await waitFor(
    async () => {
      if (before !== null && (countRecords() ?? 0) < before + 2) return false;
      return js(`
        const replies = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
        const last = replies[replies.length - 1];
        return !!last && last.textContent.includes('The end of the long reply.');`);
    },
    "the 1 MB reply drawn",
    Number(opts.streamTimeout ?? 900) * 1000,
    500,
  );
  const drawnMs = Date.now() - sent;
  const streamPeak = peakSampler.stop();
  await sleep(3000);
  const after = pss(appPid);
  const afterDiag = await idleReadings(appPid, "stream");
  result.stream = {
    idleKb: idle.kb,
    peakKb: streamPeak.kb,
    afterKb: after.kb,
    drawnMs,
    samples: streamPeak.samples,
    peakDetail: streamPeak.detail,
    series: streamPeak.series,
    after: afterDiag,
  };
  log(`1 MB reply drawn in ${drawnMs} ms: idle ${(idle.kb / 1024).toFixed(1)} MB, peak ${(streamPeak.kb / 1024).toFixed(1)} MB`);
}

// P6 at ten times: the big session, one of 1,000 in between, the big one again.
async function bigOpens() {
  result.bigOpens = [];
  result.baselineOpens = [];
  for (const s of [big, long[0], big]) {
    const o = { ...(await openSession(s)), calls: boundCallTimes() };
    (s === big ? result.bigOpens : result.baselineOpens).push(o);
    log(`${s.name}: painted ${o.paintedMs.toFixed(0)} ms, at its bottom ${o.bottomMs === null ? "not within 30 s" : `${o.bottomMs.toFixed(0)} ms`}`, JSON.stringify(o.calls));
    log(`  phases (start ms, took ms): ${JSON.stringify(o.phases)}; list ${JSON.stringify(o.nodes)}`);
    log(`  scroll (ms, top, end): ${JSON.stringify(o.scroll)}`);
  }
}
