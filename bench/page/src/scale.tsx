// Page benchmarks at scale, run like the others in the real WebKit view:
//
//   ?run=sidebar   P7: the session sidebar with 10,000 sessions (first draw,
//                  one keystroke in the name filter, scrolling the list),
//                  each beside the same with 100 sessions
//   ?run=composer  P8: pasting 1 MB of text into the composer (it becomes a
//                  pasted-text chip) and typing after it, beside a bare
//                  <textarea> given the same text; then a bare <textarea>'s
//                  key time at sizes around the composer's chip threshold
import { createRef, StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { installFakeBridge } from "@/bridge/fake";
import type { Session } from "@/bridge/types";
import { SessionSidebar, type SessionSidebarHandle } from "@/components/sidebar/SessionSidebar";
import { Composer } from "@/components/chat/Composer";
import { PASTE_CHIP_CHARS } from "@/features/chat/pastedText";

export interface PageTools {
  now(): number;
  post(message: object): void;
  log(text: string): void;
}

const host = () => document.getElementById("root")!;
let root: Root | null = null;
function fresh(): Root {
  root?.unmount();
  host().replaceChildren();
  root = createRoot(host());
  return root;
}
const layout = () => void host().offsetHeight;
const nextTask = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(0);
  });
const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame((t) => resolve(t)));
const painted = async () => {
  await nextFrame();
  await nextTask();
};

function stats(samples: number[]) {
  const s = [...samples].sort((a, b) => a - b);
  const q = (p: number) => s[Math.min(s.length - 1, Math.max(0, Math.ceil(p * s.length) - 1))];
  return {
    count: s.length,
    p50: q(0.5),
    p95: q(0.95),
    max: s[s.length - 1],
    total: s.reduce((a, b) => a + b, 0),
  };
}

const WORDS = [
  "Rust",
  "lifetimes",
  "trip",
  "to",
  "Kyoto",
  "budget",
  "SQL",
  "index",
  "recipe",
  "for",
  "bread",
  "React",
  "hooks",
  "tax",
  "notes",
  "数据库",
  "旅行",
  "計画",
];

/** Sessions newest first, spread over two years, with names of 2–5 words. */
function makeSessions(count: number): Session[] {
  const nowS = Math.floor(Date.now() / 1000);
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  return Array.from({ length: count }, (_, i) => {
    const words = 2 + Math.floor(rnd() * 4);
    const name = Array.from({ length: words }, () => WORDS[Math.floor(rnd() * WORDS.length)]).join(" ") + ` ${i}`;
    const t = nowS - Math.floor((i / count) * 2 * 365 * 86400);
    return {
      id: i + 1,
      model: "gemini-2.0-flash",
      apikey: "",
      createTime: t,
      updateTime: t,
      sessionName: name,
      uuid: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      instruction: "",
    };
  });
}

function mountSidebar(): SessionSidebarHandle {
  const ref = createRef<SessionSidebarHandle>();
  flushSync(() =>
    fresh().render(
      <StrictMode>
        <div className="flex h-screen w-full overflow-hidden bg-white">
          <SessionSidebar ref={ref} onChangeSession={() => {}} />
          <div className="flex-1" />
        </div>
      </StrictMode>,
    ),
  );
  return ref.current!;
}

/** Sets a field's value as typing or pasting does: through the editor, so
 * that the page sees the same input event. */
function insert(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  el.focus();
  document.execCommand("insertText", false, text);
}

async function sidebarOnce(t: PageTools, count: number) {
  const list = makeSessions(count);
  const handle = mountSidebar();
  await painted();
  // First draw: the list arrives, until painted.
  const t0 = t.now();
  flushSync(() => handle.updateSessions(list));
  const t1 = t.now();
  layout();
  const t2 = t.now();
  await nextFrame();
  const t3 = t.now();
  await nextTask();
  const firstDraw = t.now() - t0;
  const drawnRows = host().querySelectorAll("[data-testid=session-row]").length;
  t.log(
    `sidebar ${count}: first draw script ${(t1 - t0).toFixed(1)} ms, style+layout ${(t2 - t1).toFixed(1)} ms, to the frame ${(t3 - t2).toFixed(1)} ms, until painted ${firstDraw.toFixed(1)} ms; ${drawnRows} rows drawn`,
  );

  // Keystrokes in the name filter: each until laid out (the message search
  // behind it waits for typing to rest and is answered at once here).
  const input = host().querySelector<HTMLInputElement>("input[type=search]")!;
  input.focus(); // as the user's click in the box, before typing
  await painted();
  const keys: number[] = [];
  for (const word of ["kyoto", "rust 12", "数据"]) {
    for (const ch of word) {
      const k0 = t.now();
      flushSync(() => insert(input, ch));
      layout();
      keys.push(t.now() - k0);
      await painted();
    }
    for (let i = 0; i < word.length; i++) {
      const k0 = t.now();
      flushSync(() => {
        input.focus();
        document.execCommand("delete");
      });
      layout();
      keys.push(t.now() - k0);
      await painted();
    }
  }
  if (input.value !== "") t.log(`filter not empty after typing: ${JSON.stringify(input.value)}`);

  // Scrolling: one step of 240 px per frame; each step's work (the list's
  // own scroll handling, style, layout) until laid out, and the frame
  // intervals while it runs beside those of frames with no scrolling.
  const viewport = host().querySelector<HTMLElement>("[data-radix-scroll-area-viewport]")!;
  const steps = Math.min(300, Math.floor((viewport.scrollHeight - viewport.clientHeight) / 240));
  const idle: number[] = [];
  let last = await nextFrame();
  for (let i = 0; i < 60; i++) {
    const f = await nextFrame();
    idle.push(f - last);
    last = f;
  }
  const work: number[] = [];
  const frames: number[] = [];
  last = await nextFrame();
  for (let i = 0; i < steps; i++) {
    const s0 = t.now();
    flushSync(() => {
      viewport.scrollTop += 240;
      viewport.dispatchEvent(new Event("scroll"));
    });
    layout();
    work.push(t.now() - s0);
    const f = await nextFrame();
    frames.push(f - last);
    last = f;
  }
  // The drawn rows must cover the view wherever the scroll stopped.
  const view = viewport.getBoundingClientRect();
  const rows = [...host().querySelectorAll("[data-testid=session-row]")].map((r) => r.getBoundingClientRect());
  const covered = rows.some((r) => r.top <= view.top + 40) && rows.some((r) => r.bottom >= view.bottom - 40);
  t.log(
    `sidebar ${count}: ${steps} scroll steps, work p95 ${stats(work).p95.toFixed(2)} ms, frame p95 ${stats(frames).p95.toFixed(1)} ms (idle ${stats(idle).p95.toFixed(1)}), view covered ${covered}`,
  );
  return {
    firstDraw,
    drawnRows,
    keys: stats(keys),
    scrollWork: stats(work),
    scrollFrames: stats(frames),
    idleFrames: stats(idle),
    steps,
    covered,
  };
}

async function runSidebar(t: PageTools, reps: number) {
  installFakeBridge()
    .respond("SearchMessages", () => [])
    .respond("SearchIndexProgress", () => ({
      indexed: 0,
      total: 0,
      running: false,
    }));
  await sidebarOnce(t, 2000); // warm-up: first runs of the code
  const big: Awaited<ReturnType<typeof sidebarOnce>>[] = [];
  const small: Awaited<ReturnType<typeof sidebarOnce>>[] = [];
  for (let i = 0; i < reps; i++) {
    small.push(await sidebarOnce(t, 100));
    big.push(await sidebarOnce(t, 10_000));
  }
  fresh();
  const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
  const pick = (runs: typeof big) => ({
    firstDrawMs: med(runs.map((r) => r.firstDraw)),
    keyP95Ms: med(runs.map((r) => r.keys.p95)),
    keyP50Ms: med(runs.map((r) => r.keys.p50)),
    scrollWorkP95Ms: med(runs.map((r) => r.scrollWork.p95)),
    scrollFrameP95Ms: med(runs.map((r) => r.scrollFrames.p95)),
    idleFrameP95Ms: med(runs.map((r) => r.idleFrames.p95)),
    drawnRows: med(runs.map((r) => r.drawnRows)),
    covered: runs.every((r) => r.covered),
  });
  t.post({
    type: "report",
    run: "sidebar",
    sessions: 10_000,
    baselineSessions: 100,
    big: pick(big),
    small: pick(small),
  });
}

const COMPOSER_BYTES = 1 << 20;

function pasteText(): string {
  // Lines of prose and code of varied length, as a pasted log or file would be.
  const lines = [
    "The quick brown fox jumps over the lazy dog, again and again.",
    "  for (let i = 0; i < n; i++) total += values[i] * weights[i];",
    "",
    "数据库索引的设计需要考虑查询模式。",
    "ERROR 2026-12-14T10:00:00Z request failed: connection reset by peer (retry 3/5)",
  ];
  let s = "";
  for (let i = 0; s.length < COMPOSER_BYTES; i++) s += lines[i % lines.length] + "\n";
  return s.slice(0, COMPOSER_BYTES);
}

/** What the page sees of a paste or a typed key in a text field: the text
 * in place of the selection and an input event. (The editor's own command,
 * `execCommand("insertText")`, took 8.6 s for 50 KB into the composer
 * and had not finished 1 MB into a bare <textarea> after 3 minutes, so it
 * cannot stand in for a paste; a page cannot start a real paste.) */
function typeInto(area: HTMLTextAreaElement, text: string, inputType: string) {
  area.setRangeText(text, area.selectionStart, area.selectionEnd, "end");
  area.dispatchEvent(
    new InputEvent("input", {
      bubbles: true,
      inputType,
      data: inputType === "insertText" ? text : null,
    }),
  );
}

/** A paste as the page receives it from the clipboard: a cancellable paste
 * event holding the text. Unless a handler takes it (cancels the event), the
 * text goes in place of the selection with an input event, as WebKit does. */
function pasteInto(area: HTMLTextAreaElement, text: string) {
  const data = new DataTransfer();
  data.setData("text/plain", text);
  const ev = new ClipboardEvent("paste", {
    clipboardData: data,
    bubbles: true,
    cancelable: true,
  });
  if (area.dispatchEvent(ev)) typeInto(area, text, "insertFromPaste");
}

async function composerOnce(t: PageTools, bare: boolean, text: string) {
  const r = fresh();
  flushSync(() =>
    r.render(
      <StrictMode>
        <div className="flex h-screen w-full flex-col justify-end overflow-hidden bg-white">
          {bare ? <textarea rows={2} className="block w-full resize-none p-2 px-4 text-[14px] leading-5" /> : <Composer sendMessage={() => {}} />}
        </div>
      </StrictMode>,
    ),
  );
  await painted();
  const area = host().querySelector<HTMLTextAreaElement>("textarea")!;
  area.focus();
  await painted();
  const p0 = t.now();
  flushSync(() => pasteInto(area, text));
  const p1 = t.now();
  layout();
  await painted();
  const paste = t.now() - p0;
  const chip = host().querySelector('[data-testid="pasted-chip"]') !== null;
  if (bare && area.value.length !== text.length) t.log(`composer: pasted ${area.value.length} of ${text.length} characters`);
  if (!bare && (!chip || area.value !== "")) t.log(`composer: the paste did not become a chip (text area holds ${area.value.length} characters)`);
  const keys: number[] = [];
  const painted_: number[] = [];
  for (const ch of "typed after the paste") {
    const k0 = t.now();
    flushSync(() => typeInto(area, ch, "insertText"));
    layout();
    keys.push(t.now() - k0);
    await painted();
    painted_.push(t.now() - k0);
  }
  t.log(
    `composer ${bare ? "bare textarea" : "Composer"}: paste script ${(p1 - p0).toFixed(1)} ms, until painted ${paste.toFixed(1)} ms; key p95 ${stats(keys).p95.toFixed(2)} ms (until painted p95 ${stats(painted_).p95.toFixed(1)})`,
  );
  return {
    paste,
    keys: stats(keys),
    keysPainted: stats(painted_),
    chars: area.value.length,
    chip,
  };
}

/** A bare <textarea>'s paste and key times for texts around the chip
 * threshold: where a text field stops keeping a key within a frame. */
async function thresholdProbe(t: PageTools, text: string) {
  const out = [];
  for (const kb of [0, 2, 4, 8, 16, 32, 64]) {
    const r = await composerOnce(t, true, text.slice(0, kb * 1024));
    out.push({
      kchars: kb,
      pasteMs: r.paste,
      keyP50Ms: r.keys.p50,
      keyP95Ms: r.keys.p95,
    });
  }
  return out;
}

async function runComposer(t: PageTools, reps: number) {
  installFakeBridge();
  const text = pasteText();
  await composerOnce(t, false, text.slice(0, 50_000));
  const app: Awaited<ReturnType<typeof composerOnce>>[] = [];
  const bare: Awaited<ReturnType<typeof composerOnce>>[] = [];
  for (let i = 0; i < reps; i++) {
    bare.push(await composerOnce(t, true, text));
    app.push(await composerOnce(t, false, text));
  }
  fresh();
  const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
  const pick = (runs: typeof app) => ({
    pasteMs: med(runs.map((r) => r.paste)),
    keyP95Ms: med(runs.map((r) => r.keys.p95)),
    keyP50Ms: med(runs.map((r) => r.keys.p50)),
    keyPaintedP95Ms: med(runs.map((r) => r.keysPainted.p95)),
  });
  const threshold = await thresholdProbe(t, text);
  fresh();
  t.post({
    type: "report",
    run: "composer",
    bytes: text.length,
    chipThresholdChars: PASTE_CHIP_CHARS,
    chip: app.every((r) => r.chip),
    app: pick(app),
    bare: pick(bare),
    threshold,
  });
}

/** Where the sidebar's script time goes over 10,000 sessions. */
async function runSidebarProbe(t: PageTools) {
  const { buildSidebarRows, matchesFilter } = await import("@/features/sidebar/sessionRows");
  const { relativeDateGroup, groupLabel } = await import("@/features/sidebar/relativeDateGroup");
  const i18n = (await import("@/i18n")).default;
  const list = makeSessions(10_000);
  const tr = (k: string) => i18n.t(k);
  const out: Record<string, number> = {};
  const time = (name: string, f: () => void) => {
    f();
    const t0 = t.now();
    f();
    out[name] = t.now() - t0;
  };
  const nowD = new Date();
  time("buildSidebarRows", () => void buildSidebarRows(list, "", tr));
  time("buildSidebarRows filter", () => void buildSidebarRows(list, "kyo", tr));
  time("relativeDateGroup", () => list.forEach((s) => relativeDateGroup(s.updateTime, nowD)));
  time("t()", () => list.forEach(() => tr("today")));
  time("groupLabel", () => list.forEach(() => groupLabel({ tidx: 3, unit: "days" }, tr)));
  time("toLocaleLowerCase", () => list.forEach((s) => s.sessionName.toLocaleLowerCase()));
  time("toLowerCase", () => list.forEach((s) => s.sessionName.toLowerCase()));
  time("matchesFilter", () => list.forEach((s) => matchesFilter(s.sessionName, "kyo")));
  time("new Date x3", () =>
    list.forEach((s) => {
      const d = new Date(s.updateTime * 1000);
      void new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    }),
  );
  t.post({ type: "report", run: "sidebarProbe", ms: out });
}

export async function runScale(run: string, t: PageTools, reps: number): Promise<void> {
  if (run === "sidebarProbe") await runSidebarProbe(t);
  else if (run === "sidebar") await runSidebar(t, reps);
  else await runComposer(t, reps);
}
