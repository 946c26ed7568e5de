// Turns the raw measurements of scripts/bench.sh into one line per figure
// (name, value, baseline, ratio, goal, verdict; median of the runs with min
// and max) and writes them all to a JSON file.
//
//   node bench/app/report.mjs RAW_DIR RESULTS_JSON
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [rawDir, outFile] = process.argv.slice(2);
const read = (f) => {
  try {
    return JSON.parse(readFileSync(join(rawDir, f), "utf8"));
  } catch {
    return null;
  }
};
const lines = (f) =>
  existsSync(join(rawDir, f))
    ? readFileSync(join(rawDir, f), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l))
    : [];
const files = (prefix) => (existsSync(rawDir) ? readdirSync(rawDir).filter((f) => f.startsWith(prefix)).sort() : []);

function agg(values) {
  const v = values.filter((x) => typeof x === "number" && Number.isFinite(x)).sort((a, b) => a - b);
  if (v.length === 0) return null;
  return { median: v[Math.floor((v.length - 1) / 2)], min: v[0], max: v[v.length - 1], runs: v.length, values: v };
}

const figures = [];
/** goal: { kind: "max" | "min" | "ratioMax" | "ratioMin" | "info", limit } */
function figure({ id, name, unit, values, baseline = null, baselineName = "", goal, note = "" }) {
  const value = agg(values ?? []);
  const base = baseline ? agg(baseline) : null;
  const ratio = value && base && base.median !== 0 ? value.median / base.median : null;
  let verdict = "n/a";
  if (value && goal.kind !== "info") {
    const x = goal.kind.startsWith("ratio") ? ratio : value.median;
    if (x !== null) verdict = (goal.kind.endsWith("ax") ? x <= goal.limit : x >= goal.limit) ? "PASS" : "MISS";
  } else if (value) verdict = "info";
  figures.push({ id, name, unit, value, baselineName, baseline: base, ratio, goal, verdict, note });
}

const mb = (kb) => kb / 1024;
/** "name:kb,..." -> "name 12.3, ..." in MB, summed per process name. */
function detail(text) {
  if (!text) return "-";
  const sums = new Map();
  for (const part of text.split(",")) {
    const [name, kb] = part.split(":");
    sums.set(name, (sums.get(name) ?? 0) + Number(kb));
  }
  return [...sums.entries()].sort((a, b) => b[1] - a[1]).map(([n, kb]) => `${n} ${mb(kb).toFixed(1)}`).join(", ");
}

// ---- P1, P2: start-up and memory -------------------------------------------
const starts = lines("startup.jsonl");
const by = (p) => starts.filter((s) => s.program === p);
const bare = by("bare");
const app = by("kestrel");
const ondemand = by("bare-ondemand");
figure({
  id: "P1", name: "start-up, process start -> window shown", unit: "ms",
  values: app.map((s) => s.shownMs), baseline: bare.map((s) => s.shownMs), baselineName: "bare shell",
  goal: { kind: "ratioMax", limit: 1.25 }, note: "stored settings, fake server on 127.0.0.1",
});
// The app's start-up trace (--trace-startup): its marks in ms since the
// process started, the page's own marks placed on the same clock.
function startupMarks(text) {
  const marks = {};
  for (const line of text.split("\n")) {
    const m = /^TRACE ([\d.]+) (.*)$/.exec(line);
    if (!m) continue;
    const at = Number(m[1]);
    if (m[2].startsWith("page ")) {
      const rest = m[2].slice(5);
      const cut = rest.indexOf(" ");
      try {
        const page = JSON.parse(rest.slice(cut + 1));
        const origin = at - (Number(rest.slice(0, cut)) - page.origin);
        for (const [name, t] of page.marks) marks[name] ??= origin + t;
      } catch {
        // A line cut short: its marks are missing.
      }
    } else marks[m[2]] ??= at;
  }
  return marks;
}
// Per start, on launch_timer's clock: the window shown (MapNotify), the
// page's first frame after that and the page ready (its first view drawn by
// its script and the start-up calls done), each placed from the trace's own
// "window mapped".
const traced = files("trace-kestrel-")
  .map((f) => ({ run: Number(/(\d+)/.exec(f)[1]), marks: startupMarks(readFileSync(join(rawDir, f), "utf8")) }))
  .sort((a, b) => a.run - b.run);
const readyAt = [];
const frameAfterShown = [];
traced.forEach(({ marks }, i) => {
  const shown = app[i]?.shownMs;
  const mapped = marks["window mapped"];
  if (shown === undefined || mapped === undefined) return;
  if (marks["kestrel-ready"] !== undefined) readyAt.push(shown + marks["kestrel-ready"] - mapped);
  if (marks["kestrel-shown-frame"] !== undefined) frameAfterShown.push(marks["kestrel-shown-frame"] - mapped);
});
const frame = agg(frameAfterShown);
figure({
  id: "P1", name: "start-up, process start -> page ready (first view drawn by its script, start-up done)", unit: "ms",
  values: readyAt, baseline: bare.map((s) => s.shownMs), baselineName: "bare shell shown",
  goal: { kind: "info" },
  note: frame ? `first frame ${frame.median.toFixed(0)} ms [${frame.min.toFixed(0)}..${frame.max.toFixed(0)}] after the window is shown` : "",
});
figure({
  id: "P2", name: "memory idle, PSS app + WebKit processes", unit: "MB",
  values: app.map((s) => mb(s.pssIdleKb)), baseline: bare.map((s) => mb(s.pssIdleKb)), baselineName: "bare shell",
  goal: { kind: "ratioMax", limit: 1.3 },
  note: `hardware acceleration policy NEVER in both; by process (first run) app: ${detail(app[0]?.idleDetail)}; bare: ${detail(bare[0]?.idleDetail)}`,
});
figure({
  id: "P2", name: "memory idle, private (USS) app + WebKit processes", unit: "MB",
  values: app.filter((s) => s.ussIdleKb).map((s) => mb(s.ussIdleKb)), baseline: bare.filter((s) => s.ussIdleKb).map((s) => mb(s.ussIdleKb)),
  baselineName: "bare shell", goal: { kind: "info" }, note: "PSS moves with the other processes sharing WebKit's libraries; private memory does not",
});
figure({
  id: "P2", name: "memory after a 100 KB reply, above idle", unit: "MB",
  values: app.filter((s) => s.pssAfterKb).map((s) => mb(s.pssAfterKb - s.pssIdleKb)),
  baseline: app.filter((s) => s.pssAfterKb).map((s) => mb(s.pssIdleKb)), baselineName: "app idle",
  goal: { kind: "max", limit: 60 },
  note: app.find((s) => s.afterDetail) ? `after, by process (first run): ${detail(app.find((s) => s.afterDetail).afterDetail)}` : "",
});
figure({
  id: "P2", name: "policy check: bare shell PSS with acceleration ON_DEMAND", unit: "MB",
  values: ondemand.map((s) => mb(s.pssIdleKb)), baseline: bare.slice(0, ondemand.length).map((s) => mb(s.pssIdleKb)),
  baselineName: "bare shell, NEVER", goal: { kind: "info" },
});

// ---- P3: streaming render ----------------------------------------------------
const streams = files("page-stream-").map(read).filter((r) => r && !r.error);
for (const r of files("page-stream-").map(read)) if (r?.error) console.error(`bench: page error: ${r.error}`);
for (const r of streams)
  if (r.completedPieces !== undefined && r.completedPieces < r.pieces)
    console.error(`bench: streaming run stopped by its time budget after ${r.completedPieces} of ${r.pieces} pieces; totals cover those pieces only`);
const clockNote = streams.length && !streams.every((r) => r.preciseClock) ? "page clock missing: 1 ms resolution" : "";
figure({
  id: "P3", name: "streaming render, main-thread time per piece p95", unit: "ms",
  values: streams.map((r) => r.real.p95), goal: { kind: "max", limit: 4 },
  note: streams.length
    ? `p50 ${agg(streams.map((r) => r.real.p50)).median.toFixed(2)} ms, max ${agg(streams.map((r) => r.real.max)).median.toFixed(1)} ms; ${streams[0].replyChars} chars, ${streams[0].pieces} pieces, ${streams[0].codeBlocks} code blocks, ${streams[0].formulas} formulas ${clockNote}`
    : "",
});
figure({
  id: "P3", name: "streaming render, total vs render once", unit: "ms",
  values: streams.map((r) => r.real.total), baseline: streams.map((r) => r.renderOnceMs), baselineName: "render once",
  goal: { kind: "ratioMax", limit: 2 },
});
// Beside the per-piece figures (each piece drawn alone, the goal's measure):
// the list as it runs, pieces arriving faster than frames and drawn together
// by its frame callback. Shown for information, not against the goals.
const framed = streams.filter((r) => r.perFrame);
figure({
  id: "P3", name: `streaming render, work per frame p95 (${framed[0]?.perFrame.piecesPerFrame ?? "?"} pieces a frame)`, unit: "ms",
  values: framed.map((r) => r.perFrame.p95), goal: { kind: "info" },
  note: framed.length ? `p50 ${agg(framed.map((r) => r.perFrame.p50)).median.toFixed(2)} ms over ${framed[0].perFrame.count} frames` : "",
});
figure({
  id: "P3", name: "streaming render per frame, total vs render once", unit: "ms",
  values: framed.map((r) => r.perFrame.total), baseline: framed.map((r) => r.renderOnceMs), baselineName: "render once",
  goal: { kind: "info" },
});
figure({
  id: "P3", name: "streaming render, total vs naive streaming (>= 10x faster)", unit: "ms",
  values: streams.map((r) => r.real.total), baseline: streams.map((r) => r.naive.estimatedTotal), baselineName: "naive streaming",
  goal: { kind: "ratioMax", limit: 0.1 },
  note: streams.length ? `naive total estimated from ${streams[0].naive.samples} evenly spaced pieces` : "",
});

// ---- P4: engine --------------------------------------------------------------
const engines = files("engine-").map(read).filter(Boolean);
figure({
  id: "P4", name: "SSE event written -> chat-message in page handler, p99", unit: "ms",
  values: engines.map((r) => r.p99Ms), goal: { kind: "max", limit: 2 },
  note: engines.length
    ? `p50 ${agg(engines.map((r) => r.p50Ms)).median.toFixed(3)} ms, max ${agg(engines.map((r) => r.maxMs)).median.toFixed(2)} ms, ${engines[0].events} events${engines[0].preciseClock ? "" : " (1 ms page clock)"}`
    : "",
});
// Where the time goes: server write -> queued in the shell, queued -> sent to
// WebKit (GUI main loop), sent -> page handler (WebKit IPC and the page's thread).
for (const [leg, label] of [["serverToQueue", "server write -> queued in shell"], ["queueToSend", "queued -> sent by GUI thread"], ["sendToPage", "sent -> page handler"]]) {
  const runs = engines.filter((r) => r.legs?.[leg]);
  if (runs.length === 0) continue;
  figure({
    id: "P4", name: `  leg ${label}, p99`, unit: "ms", values: runs.map((r) => r.legs[leg].p99Ms), goal: { kind: "info" },
    note: `p50 ${agg(runs.map((r) => r.legs[leg].p50Ms)).median.toFixed(3)} ms, max ${agg(runs.map((r) => r.legs[leg].maxMs)).median.toFixed(2)} ms`,
  });
}

function gbench(file) {
  const j = read(file);
  if (!j?.benchmarks) return new Map();
  const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
  const m = new Map();
  for (const b of j.benchmarks) {
    if (b.run_type && b.run_type !== "iteration") continue;
    const name = b.run_name ?? b.name;
    if (!m.has(name)) m.set(name, []);
    m.get(name).push({ ms: b.real_time * (scale[b.time_unit] ?? 1e-6), ...b });
  }
  return m;
}

const gem = gbench("gemini.json");
for (const [name, runs] of gem) {
  const rate = Object.keys(runs[0]).find((k) => /^MB(\/s|_per_s)$/.test(k));
  if (rate && /Parse/.test(name) && !/Decode/.test(name))
    figure({ id: "P4", name: `SSE parse ${name.replace(/^BM_/, "")}`, unit: "MB/s", values: runs.map((r) => r[rate]), goal: { kind: "min", limit: 200 } });
  else if (rate)
    figure({ id: "P4", name: `SSE ${name.replace(/^BM_/, "")}`, unit: "MB/s", values: runs.map((r) => r[rate]), goal: { kind: "info" } });
  if (runs[0].p99_us !== undefined)
    figure({ id: "P4", name: `client event -> callback p99 (${name.replace(/^BM_/, "")})`, unit: "ms", values: runs.map((r) => r.p99_us / 1000), goal: { kind: "info" } });
}

// ---- P5: store ---------------------------------------------------------------
const store = gbench("store.json");
for (const [name, runs] of store) {
  const m = /^Store_(.*)$/.exec(name);
  if (m) {
    const raw = store.get(`Raw_${m[1]}`);
    const cpu = (rs) => agg(rs.map((r) => r.cpu_time)).median;
    figure({
      id: "P5", name: `store ${m[1].replace(/\/real_time$/, "")}`, unit: "ms", values: runs.map((r) => r.ms),
      baseline: raw ? raw.map((r) => r.ms) : null, baselineName: raw ? "raw SQLite" : "",
      goal: raw ? { kind: "ratioMax", limit: 1.5 } : { kind: "info" },
      note: raw ? `wall time; CPU-time ratio ${(cpu(runs) / cpu(raw)).toFixed(2)}` : "",
    });
  }
  const rssKey = Object.keys(runs[0]).find((k) => /rss/i.test(k) && /growth|peak/i.test(k));
  if (rssKey) {
    const fileKey = Object.keys(runs[0]).find((k) => /file|size/i.test(k) && !/rss/i.test(k));
    figure({
      id: "P5", name: `${name}: peak RSS growth`, unit: rssKey, values: runs.map((r) => r[rssKey]),
      baseline: fileKey ? runs.map((r) => r[fileKey]) : null, baselineName: fileKey ?? "",
      goal: fileKey ? { kind: "ratioMax", limit: 4 } : { kind: "info" },
    });
  }
}

const attachments = lines("attachment.jsonl");
for (const kind of ["doc", "img"]) {
  const runs = attachments.filter((r) => r.kind === kind);
  if (!runs.length) continue;
  figure({
    id: "P5", name: `exchange with a ${(runs[0].fileBytes / 1048576).toFixed(0)} MiB ${kind === "img" ? "image" : "document"}: peak RSS growth`,
    unit: "MB", values: runs.map((r) => mb(r.growthKb)), baseline: runs.map((r) => r.fileBytes / 1048576), baselineName: "file size",
    goal: { kind: "ratioMax", limit: 4 },
    note: `RSS before ${mb(agg(runs.map((r) => r.rssBeforeKb)).median).toFixed(1)} MB, after ${mb(agg(runs.map((r) => r.afterKb)).median).toFixed(1)} MB; fresh process per run, peak = VmHWM reset just before the exchange`,
  });
}

// ---- P6: opening a long conversation -----------------------------------------
const opens = files("page-open-").map(read).filter((r) => r && !r.error);
for (const r of files("page-open-").map(read)) if (r?.error) console.error(`bench: page error: ${r.error}`);
figure({
  id: "P6", name: "loadMsgs of 1,000 messages until painted", unit: "ms",
  values: opens.map((r) => r.loadMsgsMs), goal: { kind: "max", limit: 300 },
  note: opens.length ? `${opens[0].messages} messages, ${opens[0].chars} chars` : "",
});
figure({
  id: "P6", name: "loadMsgs of 1,000 messages vs plain text", unit: "ms",
  values: opens.map((r) => r.loadMsgsMs), baseline: opens.map((r) => r.plainMs), baselineName: "plain text",
  goal: { kind: "ratioMax", limit: 3 },
});

// ---- P9: hostile Markdown ------------------------------------------------------
const hostiles = files("page-hostile-").map(read).filter((r) => r && !r.error);
for (const r of files("page-hostile-").map(read)) if (r?.error) console.error(`bench: page error: ${r.error}`);
for (const name of [...new Set(hostiles.flatMap((r) => r.cases.map((c) => c.name)))]) {
  const cases = hostiles.map((r) => r.cases.find((c) => c.name === name)).filter(Boolean);
  const stopped = cases.filter((c) => c.completedPieces < hostiles[0].pieces || c.proseCompletedPieces < hostiles[0].pieces);
  figure({
    id: "P9", name: `hostile Markdown (${name}), streamed vs plain prose`, unit: "ms",
    values: cases.map((c) => c.streamMs), baseline: cases.map((c) => c.proseStreamMs), baselineName: "prose streamed",
    goal: { kind: "ratioMax", limit: 3 },
    note: `${cases[0].chars} chars in ${hostiles[0].pieces} pieces, p95 per piece ${agg(cases.map((c) => c.streamP95)).median.toFixed(1)} ms` +
      (stopped.length
        ? `; STOPPED by the time budget after ${stopped.map((c) => `${c.completedPieces} (prose ${c.proseCompletedPieces})`).join(", ")} pieces (totals cover those only)`
        : ""),
  });
  // Totals over different numbers of pieces do not make a verdict.
  if (stopped.length) figures[figures.length - 1].verdict = "incomplete";
  figure({
    id: "P9", name: `hostile Markdown (${name}), drawn whole vs plain prose`, unit: "ms",
    values: cases.map((c) => c.onceMs), baseline: cases.map((c) => c.proseOnceMs), baselineName: "prose drawn whole",
    goal: { kind: "ratioMax", limit: 3 },
  });
}

// ---- P10's 1 MB reply in the page alone (bench page, ?run=memory) ---------------
const memStream = files("page-memory-stream-").map(read).filter((r) => r && !r.error);
const memOnce = files("page-memory-once-").map(read).filter((r) => r && !r.error);
for (const r of [...files("page-memory-stream-"), ...files("page-memory-once-")].map(read)) if (r?.error) console.error(`bench: page error: ${r.error}`);
figure({
  id: "P10", name: "page alone: peak PSS of the web process while a 1 MB reply streams, above idle", unit: "MB",
  values: memStream.map((r) => mb(r.peakKb - r.idleKb)), baseline: memOnce.map((r) => mb(r.peakKb - r.idleKb)), baselineName: "drawn at once",
  goal: { kind: "info" },
  note: memStream.length
    ? `${memStream[0].frames} frames of ${memStream[0].perFrame} pieces; after a full collection +${agg(memStream.map((r) => mb(r.liveKb - r.idleKb))).median.toFixed(1)} MB` +
      (memOnce.length ? ` (drawn at once +${agg(memOnce.map((r) => mb(r.liveKb - r.idleKb))).median.toFixed(1)} MB)` : "") +
      `; the app's figure (goal <= 100 MB) is the one below`
    : "",
});

// ---- P7: the sidebar with 10,000 sessions --------------------------------------
const sidebars = files("page-sidebar-").map(read).filter((r) => r && !r.error);
for (const r of files("page-sidebar-").map(read)) if (r?.error) console.error(`bench: page error: ${r.error}`);
const sideBase = sidebars.length ? `${sidebars[0].baselineSessions} sessions` : "";
figure({
  id: "P7", name: "sidebar, 10,000 sessions: first draw until painted", unit: "ms",
  values: sidebars.map((r) => r.big.firstDrawMs), baseline: sidebars.map((r) => r.small.firstDrawMs), baselineName: sideBase,
  goal: { kind: "max", limit: 100 }, note: sidebars.length ? `${sidebars[0].big.drawnRows} rows drawn` : "",
});
figure({
  id: "P7", name: "sidebar, 10,000 sessions: keystroke in the name filter p95", unit: "ms",
  values: sidebars.map((r) => r.big.keyP95Ms), baseline: sidebars.map((r) => r.small.keyP95Ms), baselineName: sideBase,
  goal: { kind: "max", limit: 16 },
  note: sidebars.length ? `p50 ${agg(sidebars.map((r) => r.big.keyP50Ms)).median.toFixed(2)} ms; until laid out, typing and deleting 3 words` : "",
});
figure({
  id: "P7", name: "sidebar, 10,000 sessions: scroll step (240 px) work p95", unit: "ms",
  values: sidebars.map((r) => r.big.scrollWorkP95Ms), baseline: sidebars.map((r) => r.small.scrollWorkP95Ms), baselineName: sideBase,
  goal: { kind: "max", limit: 16 },
  note: sidebars.length
    ? `scroll handling, style and layout per step; frame interval while scrolling p95 ${agg(sidebars.map((r) => r.big.scrollFrameP95Ms)).median.toFixed(1)} ms (${sideBase}: ${agg(sidebars.map((r) => r.small.scrollFrameP95Ms)).median.toFixed(1)}, no scrolling: ${agg(sidebars.map((r) => r.big.idleFrameP95Ms)).median.toFixed(1)}); view covered by drawn rows: ${sidebars.every((r) => r.big.covered)}`
    : "",
});

// ---- P8: the composer with 1 MB of text ------------------------------------------
const composers = files("page-composer-").map(read).filter((r) => r && !r.error);
for (const r of files("page-composer-").map(read)) if (r?.error) console.error(`bench: page error: ${r.error}`);
figure({
  id: "P8", name: "composer: paste 1 MB until painted", unit: "ms",
  values: composers.map((r) => r.app.pasteMs), baseline: composers.map((r) => r.bare.pasteMs), baselineName: "bare <textarea>",
  goal: { kind: "max", limit: 100 },
  note: composers.length
    ? `the paste becomes a pasted-text chip (over ${composers[0].chipThresholdChars} characters): ${composers.every((r) => r.chip)}`
    : "",
});
figure({
  id: "P8", name: "composer: key typed after the 1 MB paste p95", unit: "ms",
  values: composers.map((r) => r.app.keyP95Ms), baseline: composers.map((r) => r.bare.keyP95Ms), baselineName: "bare <textarea>",
  goal: { kind: "max", limit: 16 },
  note: composers.length
    ? `until laid out; until painted p95 ${agg(composers.map((r) => r.app.keyPaintedP95Ms)).median.toFixed(0)} ms; bare <textarea> key p95 by size: ${(composers[0].threshold ?? []).map((x) => `${x.kchars} K ${x.keyP95Ms.toFixed(1)} ms`).join(", ")}`
    : "",
});

// ---- P10 long life, P6 at ten times (the real app, bench/app/scale.mjs) ------------
const scales = files("scale-").filter((f) => f.endsWith(".json")).map(read).filter(Boolean);
for (const r of scales) if (r.error) console.error(`bench: scale run error: ${r.error.split("\n")[0]}`);
const lives = scales.filter((r) => r.longLife);
const med = (xs) => agg(xs)?.median;
const mbText = (kb) => (kb === undefined ? "-" : mb(kb).toFixed(1));
figure({
  id: "P10", name: "long life: PSS back on an empty session after 20 x 1,000 opened, end - start", unit: "MB",
  values: lives.map((r) => mb(r.longLife.endKb - r.longLife.startKb)), baseline: lives.map((r) => mb(r.longLife.startKb)), baselineName: "idle at start",
  goal: { kind: "max", limit: 20 },
  note: lives.length
    ? `start ${mbText(med(lives.map((r) => r.longLife.startKb)))}, peak ${mbText(med(lives.map((r) => r.longLife.peakKb)))}, end ${mbText(med(lives.map((r) => r.longLife.endKb)))} MB (medians; ${lives[0].longLife.samples} samples in the first run); end by process (first run): ${detail(lives[0].longLife.endDetail)}`
    : "",
});
// Diagnostics of the same runs (bench/app/scale.mjs --webext, --trim): the
// idle readings again after a forced garbage collection of the page's heap,
// and after malloc_trim in the app's own process.
const gcLives = lives.filter((r) => r.longLife.start?.gcKb && r.longLife.end?.gcKb);
figure({
  id: "P10", name: "long life: end - start, both read after a forced GC (diagnostic)", unit: "MB",
  values: gcLives.map((r) => mb(r.longLife.end.gcKb - r.longLife.start.gcKb)), baseline: gcLives.map((r) => mb(r.longLife.start.gcKb)),
  baselineName: "idle at start after GC", goal: { kind: "info" },
  note: gcLives.length
    ? `GC gave back ${mbText(med(gcLives.map((r) => r.longLife.endKb - r.longLife.end.gcKb)))} MB at the end (${mbText(med(gcLives.map((r) => r.longLife.startKb - r.longLife.start.gcKb)))} at the start); end after GC by process (first run): ${detail(gcLives[0].longLife.end.gcDetail)}`
    : "",
});
// Anonymous memory (what the processes allocated, unlike PSS not moved by the
// file pages the kernel drops) and JavaScriptCore's own heap, after the GC.
const anonOf = (text, name) => {
  let kb = 0;
  for (const part of (text ?? "").split(",")) if (part.startsWith(`${name}:`)) kb += Number(part.slice(name.length + 1));
  return kb;
};
const anonLives = lives.filter((r) => r.longLife.startAnon && r.longLife.endAnon);
const anonText = (r, name) =>
  `${mbText(anonOf(r.longLife.startAnon, name))} -> ${mbText(anonOf(r.longLife.endAnon, name))}` +
  (r.longLife.end?.gcAnonDetail ? ` (after GC ${mbText(anonOf(r.longLife.start.gcAnonDetail, name))} -> ${mbText(anonOf(r.longLife.end.gcAnonDetail, name))})` : "") +
  (r.longLife.end?.trimAnonDetail ? ` (after malloc_trim ${mbText(anonOf(r.longLife.start.trimAnonDetail, name))} -> ${mbText(anonOf(r.longLife.end.trimAnonDetail, name))})` : "");
const heapText = (h) => (h ? `${mbText(h.size / 1024)} of ${mbText(h.capacity / 1024)} MB, ${h.objects} objects` : "-");
figure({
  id: "P10", name: "long life: anonymous memory, end - start (diagnostic)", unit: "MB",
  values: anonLives.map((r) => mb(anonOf(r.longLife.endAnon, "WebKitWebProces") + anonOf(r.longLife.endAnon, "kestrel") - anonOf(r.longLife.startAnon, "WebKitWebProces") - anonOf(r.longLife.startAnon, "kestrel"))),
  goal: { kind: "info" },
  note: anonLives.length
    ? `web process + app; first run: web process ${anonText(anonLives[0], "WebKitWebProces")}, app ${anonText(anonLives[0], "kestrel")}; JavaScript heap start ${heapText(anonLives[0].longLife.start?.heapBefore)} (after GC ${heapText(anonLives[0].longLife.start?.heap)}), end ${heapText(anonLives[0].longLife.end?.heapBefore)} (after GC ${heapText(anonLives[0].longLife.end?.heap)})`
    : "",
});
const trimLives = lives.filter((r) => r.longLife.start?.trimKb && r.longLife.end?.trimKb);
figure({
  id: "P10", name: "long life: end - start, after GC and malloc_trim in the app (diagnostic)", unit: "MB",
  values: trimLives.map((r) => mb(r.longLife.end.trimKb - r.longLife.start.trimKb)), baseline: trimLives.map((r) => mb(r.longLife.start.trimKb)),
  baselineName: "idle at start, same", goal: { kind: "info" },
  note: trimLives.length ? `end after both by process (first run): ${detail(trimLives[0].longLife.end.trimDetail)}` : "",
});
const streamsBig = scales.filter((r) => r.stream);
figure({
  id: "P10", name: "long life: peak PSS while a 1 MB reply streams, above idle", unit: "MB",
  values: streamsBig.map((r) => mb(r.stream.peakKb - r.stream.idleKb)), baseline: streamsBig.map((r) => mb(r.stream.idleKb)), baselineName: "idle before it",
  goal: { kind: "max", limit: 100 },
  note: streamsBig.length
    ? `drawn to its end in ${med(streamsBig.map((r) => r.stream.drawnMs)).toFixed(0)} ms; 3 s later ${mbText(med(streamsBig.map((r) => r.stream.afterKb - r.stream.idleKb)))} MB above idle` +
      (streamsBig.some((r) => r.stream.after?.gcKb) ? `, after a forced GC ${mbText(med(streamsBig.filter((r) => r.stream.after?.gcKb).map((r) => r.stream.after.gcKb - r.stream.idleKb)))}` : "") +
      `; peak by process (first run): ${detail(streamsBig[0].stream.peakDetail)}`
    : "",
});
const bigOpens = scales.flatMap((r) => r.bigOpens ?? []);
const smallOpens = scales.flatMap((r) => [...(r.opens ?? []), ...(r.baselineOpens ?? [])]);
const callNote = (os) =>
  ["LoadSavedSession", "GetHistoryMessageRecord"].map((c) => `${c} ${(med(os.map((o) => o.calls?.[c])) ?? NaN).toFixed(0)} ms`).join(", ");
figure({
  id: "P6", name: "10,000 messages: click on the row -> entries painted", unit: "ms",
  values: bigOpens.map((o) => o.paintedMs), baseline: smallOpens.map((o) => o.paintedMs), baselineName: "1,000 messages",
  goal: { kind: "max", limit: 1000 },
  note: bigOpens.length
    ? `the real app; bound calls (call -> reply, medians) 10,000: ${callNote(bigOpens)}; 1,000: ${callNote(smallOpens)}` +
      (bigOpens[0].phases?.length ? `; first open's phases (from the click's watch, ms: start +took): ${bigOpens[0].phases.map(([n, at, took]) => `${n} ${at} +${took}`).join(", ")}` : "") +
      (bigOpens[0].nodes ? `; list when painted: ${bigOpens[0].nodes.children} children, ${bigOpens[0].nodes.elements} elements` : "")
    : "",
});
figure({
  id: "P6", name: "10,000 messages: click -> last reply drawn at the bottom", unit: "ms",
  values: bigOpens.map((o) => o.bottomMs), baseline: smallOpens.map((o) => o.bottomMs), baselineName: "1,000 messages",
  goal: { kind: "info" },
});

// ---- search over 200,000 messages ------------------------------------------------
const searchText = existsSync(join(rawDir, "search.txt")) ? readFileSync(join(rawDir, "search.txt"), "utf8") : "";
const searchReport = /^REPORT (.*)$/m.exec(searchText);
if (searchReport) {
  const s = JSON.parse(searchReport[1]);
  const kinds = Object.entries(s.queries);
  figure({
    id: "S", name: `search over ${s.messages.toLocaleString("en")} messages, p95 of the slowest kind of query`, unit: "ms",
    values: [Math.max(...kinds.map(([, q]) => q.p95Ms))], goal: { kind: "max", limit: 50 },
    note: `indexing ${s.indexPerSecond.toLocaleString("en")} messages/s; p95 by kind: ${kinds.map(([k, q]) => `${k} ${q.p95Ms.toFixed(1)}`).join(", ")}`,
  });
}

// ---- print -------------------------------------------------------------------
const num = (x) => (x === null || x === undefined ? "-" : Math.abs(x) >= 100 ? x.toFixed(0) : Math.abs(x) >= 10 ? x.toFixed(1) : x.toFixed(2));
const span = (a) => (a ? `${num(a.median)} [${num(a.min)}..${num(a.max)}]` : "-");
const goalText = (f) =>
  ({ max: `<= ${f.goal.limit} ${f.unit}`, min: `>= ${f.goal.limit} ${f.unit}`, ratioMax: `ratio <= ${f.goal.limit}`, ratioMin: `ratio >= ${f.goal.limit}`, info: "(info)" })[f.goal.kind];
console.log("");
console.log(`${"figure".padEnd(66)} ${"value (median [min..max])".padEnd(28)} ${"baseline".padEnd(40)} ${"ratio".padEnd(6)} ${"goal".padEnd(16)} verdict`);
for (const f of figures) {
  const base = f.baseline ? `${f.baselineName} ${span(f.baseline)}` : "-";
  console.log(
    `${(f.id + " " + f.name + " (" + f.unit + ")").padEnd(66)} ${span(f.value).padEnd(28)} ${base.padEnd(40)} ${(f.ratio === null ? "-" : f.ratio.toFixed(2)).padEnd(6)} ${goalText(f).padEnd(16)} ${f.verdict}`,
  );
  if (f.note) console.log(`${"".padEnd(6)}${f.note}`);
}
writeFileSync(outFile, JSON.stringify({ generated: new Date().toISOString(), figures }, null, 2));
console.log(`\nresults: ${outFile}`);
