// Browser-side benchmarks, run in the real WebKit view by the bare shell with
// the page clock extension (__benchNowMs). They import the page's own
// components from ui/src and report through the bench message handler.
//
//   ?run=stream   P3: a 100 KB reply as 1,000 pieces through MessageList
//                 (the page's streaming path), each piece drawn alone and,
//                 beside it, 8 pieces arriving per frame drawn by the list's
//                 frame callback; the same reply rendered once,
//                 and naive streaming (react-markdown over the whole text per
//                 piece, sampled at evenly spaced pieces)
//   ?run=open     P6: loadMsgs of 1,000 stored messages until painted, and
//                 the same messages drawn as plain text
//   ?run=hostile  P9: hostile Markdown (156 KB of `**a**`, 100 KB of nested
//                 lists with unclosed emphasis) streamed in 1,000 pieces and
//                 drawn whole, beside plain prose of the same length
//   ?run=hostileProbe  where drawing each hostile text whole spends its time
//   ?run=memory   P10's 1 MB reply streamed through MessageList: the web
//                 process's PSS at its peak, at the end and once collected
//   ?run=sidebar, ?run=composer   P7, P8 (scale.tsx)
import "@/index.css";
import { createRef, StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import Markdown from "react-markdown";
import { toJsxRuntime, type Components as JsxComponents } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import type { Root as HastRoot } from "hast";
import { initI18n } from "@/i18n";
import { MessageList, type MessageListHandle } from "@/components/chat/MessageList";
import { MarkdownBlock, MarkdownView, SplitMarkdown } from "@/components/chat/MarkdownView";
import { markdownProcessor as processor, renderMarkdown } from "@/components/chat/markdown/render";
import { BlockSplitter, topLevelBlocks } from "@/components/chat/markdown/blocks";
import { markdownOptions } from "@/components/chat/markdown/options";
import type { DisplayMessage } from "@/features/chat/messages";
import { clearMathCache } from "@/components/chat/markdown/mathCache";
import { load as loadListStack, ready as listStackReady } from "virtual:kestrel-markdown";
import { cutEvery, cutPieces, makeConversation, makeLongReply, makeNestedLists, makeProse, makeReply, makeStrongRuns } from "./corpus";
import { runScale } from "./scale";

/** Every timed run starts without kept formula drawings, in the message
 * list's Markdown stack and in the one imported here directly. */
function coldFormulas() {
  clearMathCache();
  (loadListStack() as { clearMathCache(): void }).clearMathCache();
}

declare global {
  interface Window {
    __benchNowMs?: () => number;
    __benchPssKb?: () => number;
    __benchGC?: () => number;
    __benchHeap?: () => string;
    webkit?: { messageHandlers?: Record<string, { postMessage(m: string): void }> };
  }
}

const params = new URLSearchParams(location.search);
const RUN = params.get("run") ?? "stream";
const PIECES = Number(params.get("pieces") ?? 1000);
const REPLY_BYTES = Number(params.get("bytes") ?? 100_000);
const NAIVE_SAMPLES = Number(params.get("naiveSamples") ?? 40);
const MESSAGES = Number(params.get("messages") ?? 1000);
const REPS = Number(params.get("reps") ?? 3);
// Pieces arriving between two frames in the per-frame figure of P3: 2 ms apart
// (as in P4) at 60 frames a second.
const FRAME_PIECES = Number(params.get("framePieces") ?? 8);
// Time bound of the streaming loop: when it is reached the remaining pieces are
// skipped and the report says how many were applied.
const BUDGET_MS = Number(params.get("budgetS") ?? 900) * 1000;

const preciseClock = typeof window.__benchNowMs === "function";
const now: () => number = preciseClock ? () => window.__benchNowMs!() : () => performance.now();

function post(message: object) {
  const text = JSON.stringify(message);
  const handler = window.webkit?.messageHandlers?.bench;
  if (handler) handler.postMessage(text);
  else console.log(text);
}
const log = (text: string) => post({ type: "log", text });

// Same classes as the chat panel's column around the list.
function Frame({ children }: { children: React.ReactNode }) {
  return <div className="flex h-screen w-full flex-col overflow-hidden bg-white">{children}</div>;
}

const PROSE =
  "kestrel-prose prose prose-sm min-w-full max-w-none break-words text-gray-600 prose-p:leading-relaxed prose-pre:p-0 prose-pre:max-w-[98%] xl:prose-pre:max-w-[75%] prose-pre:whitespace-pre-wrap";

/** What peers do: the whole reply through react-markdown for every piece. */
function NaiveReply({ text }: { text: string }) {
  return (
    <div className="kestrel-scroll flex min-h-0 w-full flex-1 flex-col overflow-y-auto overflow-x-hidden">
      <div className="mt-2 flex w-full flex-col px-2 text-gray-600">
        <div className={PROSE}>
          <Markdown {...markdownOptions}>{text}</Markdown>
        </div>
      </div>
    </div>
  );
}

/** The baseline of P6: every message as plain text in the same column. */
function PlainList({ list }: { list: DisplayMessage[] }) {
  return (
    <div className="kestrel-scroll flex min-h-0 w-full flex-1 flex-col overflow-y-auto overflow-x-hidden">
      {list.map((m) => (
        <div key={m.id} className="w-full shrink-0 whitespace-pre-wrap px-2 text-[14px] text-gray-600">
          {m.message}
        </div>
      ))}
    </div>
  );
}

const host = document.getElementById("root")!;
let root: Root | null = null;

function fresh(): Root {
  root?.unmount();
  host.replaceChildren();
  root = createRoot(host);
  return root;
}

function layout() {
  // Style and layout are done now, inside the measured time.
  void host.offsetHeight;
}

const nextTask = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(0);
  });
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
/** Resolves after the next paint: a frame callback, then the task after it. */
const painted = async () => {
  await nextFrame();
  await nextTask();
};

function stats(samples: number[]) {
  const s = [...samples].sort((a, b) => a - b);
  const q = (p: number) => s[Math.min(s.length - 1, Math.max(0, Math.ceil(p * s.length) - 1))];
  return { count: s.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1], total: s.reduce((a, b) => a + b, 0) };
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

function mountList(): MessageListHandle {
  const ref = createRef<MessageListHandle>();
  flushSync(() =>
    fresh().render(
      <StrictMode>
        <Frame>
          <MessageList ref={ref} />
        </Frame>
      </StrictMode>,
    ),
  );
  return ref.current!;
}

const PROMPT: DisplayMessage = { id: "11111111-1111-4111-8111-111111111111", role: "user", message: "Write a long answer with code and maths." };
const REPLY_ID = "22222222-2222-1222-8222-222222222222";

/** The page's streaming path: addMsg for the first piece, appendLastMsg for
 * the others and for the closing piece; each applied and laid out alone. */
async function streamReal(pieces: string[], withLayout = true, budgetMs = BUDGET_MS): Promise<number[]> {
  coldFormulas();
  const list = mountList();
  flushSync(() => list.addMsg(PROMPT));
  await painted();
  const times: number[] = [];
  const scripts: number[] = [];
  const started = now();
  for (let i = 0; i <= pieces.length; i++) {
    if (i > 0 && i % 100 === 0) {
      log(`piece ${i}: ${(now() - started).toFixed(0)} ms so far`);
      if (now() - started > budgetMs) break;
    }
    const piece: DisplayMessage =
      i < pieces.length
        ? { id: REPLY_ID, role: "model", message: pieces[i], isError: false, errInfo: "", finished: false }
        : { id: REPLY_ID, role: "model", message: "", isError: false, errInfo: "", finished: true };
    const t0 = now();
    // Each piece is drawn on its own (the list would wait for the next frame
    // and draw every piece received by then at once: see streamFrames).
    flushSync(() => {
      if (i === 0) list.addMsg(piece);
      else list.appendLastMsg(piece);
      list.flush();
    });
    scripts.push(now() - t0);
    if (withLayout) layout();
    times.push(now() - t0);
    if (!withLayout) layout();
    // Let the frame and pending effects run between pieces, as between events.
    if (i % 8 === 7) await painted();
    else await nextTask();
  }
  await painted();
  const afterPaint = times.filter((_, i) => i % 8 === 0);
  const others = times.filter((_, i) => i % 8 !== 0);
  const slow = times
    .map((t, i) => [t, i] as const)
    .sort((a, b) => b[0] - a[0])
    .slice(0, 8);
  const windows: string[] = [];
  for (let w = 0; w < times.length; w += 100) {
    const st = stats(times.slice(w, w + 100));
    windows.push(`${w}: ${st.p50.toFixed(1)}/${st.p95.toFixed(1)}`);
  }
  log(`p50/p95 by hundred pieces ${windows.join(", ")}`);
  log(
    `pieces after a paint p50 ${stats(afterPaint).p50.toFixed(1)} p95 ${stats(afterPaint).p95.toFixed(1)}; others p50 ${stats(others).p50.toFixed(1)} p95 ${stats(others).p95.toFixed(1)}; slowest (script+layout) ${slow.map(([t, i]) => `#${i} ${scripts[i].toFixed(0)}+${(t - scripts[i]).toFixed(0)}`).join(" ")}`,
  );
  return times;
}

/** The page's streaming path as it runs: pieces arriving `perFrame` at a
 * time between two frames are applied by the list's own frame callback, once
 * for all of them. Timed: that frame's work, from a frame callback asked for
 * before the pieces came (so it runs right before the list's) until the
 * style and layout after it are done; the arrival of the pieces (the list
 * queues them) is not inside it. */
async function streamFrames(pieces: string[], perFrame: number): Promise<number[]> {
  coldFormulas();
  const list = mountList();
  flushSync(() => list.addMsg(PROMPT));
  await painted();
  const box = host.querySelector("[data-testid=message-list]")!;
  const times: number[] = [];
  const started = now();
  let empty = 0;
  for (let i = 0; i <= pieces.length; i += perFrame) {
    if (now() - started > BUDGET_MS) break;
    let t0 = 0;
    requestAnimationFrame(() => (t0 = now()));
    const before = box.textContent?.length ?? 0;
    for (let k = i; k < Math.min(i + perFrame, pieces.length + 1); k++) {
      const piece: DisplayMessage =
        k < pieces.length
          ? { id: REPLY_ID, role: "model", message: pieces[k], isError: false, errInfo: "", finished: false }
          : { id: REPLY_ID, role: "model", message: "", isError: false, errInfo: "", finished: true };
      if (k === 0) list.addMsg(piece);
      else list.appendLastMsg(piece);
    }
    await new Promise<void>((resolve) =>
      requestAnimationFrame(() => {
        layout();
        times.push(now() - t0);
        // (The closing piece adds no text.)
        if (i < pieces.length && (box.textContent?.length ?? 0) === before) empty++;
        resolve();
      }),
    );
    await nextTask();
  }
  await painted();
  if (empty > 0) log(`per frame: ${empty} frames drew nothing new`);
  return times;
}

async function renderOnce(text: string): Promise<number> {
  coldFormulas();
  const list = mountList();
  await painted();
  const t0 = now();
  flushSync(() => list.loadMsgs([PROMPT, { id: REPLY_ID, role: "model", message: text, isError: false, errInfo: "", finished: true }]));
  const t1 = now();
  layout();
  const t = now() - t0;
  log(`render once: script ${(t1 - t0).toFixed(1)} ms, style+layout ${(t - (t1 - t0)).toFixed(1)} ms`);
  await painted();
  return t;
}

/** Naive streaming, measured at `samples` evenly spaced pieces: the view
 * holds the text up to piece i-1, then piece i is applied and timed. The sum
 * over all pieces is estimated as the mean sample times the piece count. */
async function streamNaive(pieces: string[], samples: number): Promise<{ times: number[]; estimatedTotal: number }> {
  const prefix: string[] = [];
  let acc = "";
  for (const p of pieces) prefix.push((acc += p));
  coldFormulas();
  const r = fresh();
  const render = (text: string) =>
    flushSync(() =>
      r.render(
        <StrictMode>
          <Frame>
            <NaiveReply text={text} />
          </Frame>
        </StrictMode>,
      ),
    );
  render("");
  const times: number[] = [];
  for (let k = 0; k < samples; k++) {
    const i = Math.min(pieces.length - 1, Math.floor(((k + 0.5) * pieces.length) / samples));
    if (i > 0) render(prefix[i - 1]);
    layout();
    await painted();
    const t0 = now();
    render(prefix[i]);
    layout();
    times.push(now() - t0);
    await nextTask();
  }
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  return { times, estimatedTotal: mean * pieces.length };
}

async function runStream() {
  const text = makeReply(REPLY_BYTES);
  const pieces = cutPieces(text, PIECES);
  const codeBlocks = (text.match(/^```[a-z]/gm) ?? []).length;
  const formulas = (text.match(/\$\$\n/g) ?? []).length / 2 + (text.match(/ \$[^$\n]+\$ /g) ?? []).length;
  log(`reply ${text.length} chars, ${pieces.length} pieces, ${codeBlocks} code blocks, ${formulas} formulas`);

  // Warm up every path on a short text so that no figure pays for first-use compilation alone.
  const warm = text.slice(0, 8000);
  await streamReal(cutPieces(warm, 40));
  await renderOnce(warm);
  await streamNaive(cutPieces(warm, 40), 4);

  log("warm-up done");
  const once: number[] = [];
  for (let i = 0; i < REPS; i++) once.push(await renderOnce(text));
  log(`render once ${once.map((x) => x.toFixed(1)).join(" ")} ms`);
  const real = await streamReal(pieces);
  log(`streaming done, total ${stats(real).total.toFixed(1)} ms`);
  // Pieces arriving faster than frames: FRAME_PIECES pieces between two frames.
  const frames = await streamFrames(pieces, FRAME_PIECES);
  log(
    `per frame (${FRAME_PIECES} pieces a frame): ${frames.length} frames, p50 ${stats(frames).p50.toFixed(1)} p95 ${stats(frames).p95.toFixed(1)} ms, total ${stats(frames).total.toFixed(1)} ms`,
  );
  const naive = await streamNaive(pieces, NAIVE_SAMPLES);
  fresh();
  post({
    type: "report",
    run: "stream",
    preciseClock,
    replyChars: text.length,
    pieces: pieces.length,
    codeBlocks,
    formulas,
    renderOnceMs: median(once),
    renderOnceAll: once,
    real: stats(real),
    completedPieces: real.length - 1,
    perFrame: { ...stats(frames), piecesPerFrame: FRAME_PIECES },
    naive: { ...stats(naive.times), estimatedTotal: naive.estimatedTotal, samples: naive.times.length },
  });
}

/** P9: each hostile text and plain prose of its length, streamed in PIECES
 * pieces through the page's streaming path and drawn whole. A stream stops
 * at `hostileBudgetS` (default 120 s) and says how many pieces it applied. */
async function runHostile() {
  const budget = Number(params.get("hostileBudgetS") ?? 120) * 1000;
  const only = params.get("only");
  const cases: Array<[string, string]> = [
    ["strong runs", makeStrongRuns(Number(params.get("strongBytes") ?? 156_000))],
    ["nested lists", makeNestedLists(Number(params.get("nestedBytes") ?? 100_000))],
  ].filter(([name]) => !only || name.startsWith(only)) as Array<[string, string]>;
  // Warm up both paths on short texts of each kind.
  for (const text of [makeProse(8000), makeStrongRuns(8000), makeNestedLists(8000)]) {
    await streamReal(cutPieces(text, 40));
    await renderOnce(text);
  }
  log("warm-up done");
  const results = [];
  for (const [name, text] of cases) {
    const prose = makeProse(text.length);
    const once = await renderOnce(text);
    const proseOnce = await renderOnce(prose);
    log(`${name}: ${text.length} chars; drawn whole ${once.toFixed(0)} ms, prose ${proseOnce.toFixed(0)} ms`);
    const stream = await streamReal(cutPieces(text, PIECES), true, budget);
    const proseStream = await streamReal(cutPieces(prose, PIECES), true, budget);
    log(`${name}: streamed ${stats(stream).total.toFixed(0)} ms (${stream.length - 1} pieces), prose ${stats(proseStream).total.toFixed(0)} ms`);
    results.push({
      name,
      chars: text.length,
      onceMs: once,
      proseOnceMs: proseOnce,
      streamMs: stats(stream).total,
      streamP95: stats(stream).p95,
      completedPieces: stream.length - 1,
      proseStreamMs: stats(proseStream).total,
      proseCompletedPieces: proseStream.length - 1,
    });
  }
  fresh();
  post({ type: "report", run: "hostile", preciseClock, pieces: PIECES, cases: results });
}

const pssKb = () => window.__benchPssKb?.() ?? -1;
/** JavaScriptCore's heap statistics (the extension hands them over as JSON). */
function heapStats(): Record<string, number> | null {
  const json = window.__benchHeap?.();
  return json ? (JSON.parse(json) as Record<string, number> | null) : null;
}
/** JavaScriptCore's heap statistics, in MB and thousands of objects. */
function heapNote(): string {
  const h = heapStats();
  if (!h) return "no heap statistics";
  return `JS heap ${(h.heapSize / 1048576).toFixed(1)} MB (capacity ${(h.heapCapacity / 1048576).toFixed(1)}), extra ${(h.extraMemorySize / 1048576).toFixed(1)} MB, ${(h.objectCount / 1000).toFixed(0)} K objects`;
}
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
/** The web process's PSS after a full collection and a rest (so that the
 * allocator has handed freed pages back): what is still in use. */
async function livePssKb(restMs = 3000): Promise<number> {
  window.__benchGC?.();
  await sleep(restMs);
  window.__benchGC?.();
  await sleep(500);
  return pssKb();
}

/** P10's reply in the page alone (`?run=memory`): the fake server's 1 MB
 * reply (`[[long kb=1024]]`, pieces of 1,000 characters) streamed into
 * MessageList as the chat panel does (`addReply`, then `appendReply` for
 * each piece), `framePieces` pieces between two frames, drawn by the list's
 * own frame callback. The web process's PSS: at rest before (after a full
 * collection), its peak while streaming (read every 5 frames), right after
 * the last piece, 3 s later, and after a full collection (what is still in
 * use). `mode=once` draws the finished reply at once instead (`loadMsgs`),
 * `mode=plain` as plain text, `mode=markup` only its markup (`variant`: see
 * there), `mode=splitter` and `mode=view` give the texts to the block
 * splitter alone or to MarkdownView alone; `delivery=script` brings the
 * pieces as the shell does (a script holding the events' JSON). One mode
 * per process, so that no figure inherits the heap another left. */
/** The markup of a text drawn by MarkdownView, drawn block by block so that
 * no large syntax tree is ever held, then collected. */
function markupOf(text: string): string {
  const r = fresh();
  const html: string[] = [];
  for (const block of topLevelBlocks(text).blocks) {
    flushSync(() => r.render(<MarkdownBlock source={block} />));
    html.push(host.innerHTML);
  }
  fresh();
  return html.join("\n");
}

async function runMemory() {
  const kb = Number(params.get("kb") ?? 1024);
  const perFrame = Number(params.get("framePieces") ?? 3);
  const mode = params.get("mode") ?? "stream";
  const text = makeLongReply(kb * 1024);
  const pieces = cutEvery(text, 1000);
  if (!window.__benchPssKb || !window.__benchGC) log("no __benchPssKb/__benchGC: the page clock extension is missing or old");
  const reply = (message: string, finished: boolean): DisplayMessage => ({
    id: REPLY_ID,
    role: "model",
    message,
    isError: false,
    errInfo: "",
    finished,
  });
  const stream = async (list: string[]) => {
    const handle = mountList();
    flushSync(() => handle.addMsg(PROMPT));
    await painted();
    let peak = 0;
    let frames = 0;
    const t0 = now();
    // `delivery=script`: the pieces reach the page as the shell sends them,
    // a script holding the events' JSON that the view evaluates.
    const bySource = params.get("delivery") === "script";
    const w = window as unknown as { __benchDeliver?: (events: DisplayMessage[]) => void };
    w.__benchDeliver = (events) => {
      for (const piece of events) {
        if (piece.message === list[0] && !piece.finished) handle.addReply(PROMPT.id, piece);
        else handle.appendReply(piece);
      }
    };
    for (let i = 0; i <= list.length; i += perFrame) {
      const events: DisplayMessage[] = [];
      for (let k = i; k < Math.min(i + perFrame, list.length + 1); k++) events.push(k < list.length ? reply(list[k], false) : reply("", true));
      if (bySource) (0, eval)(`window.__benchDeliver(${JSON.stringify(events)});`);
      else
        for (const [n, piece] of events.entries()) {
          if (i + n === 0) handle.addReply(PROMPT.id, piece);
          else handle.appendReply(piece);
        }
      await nextFrame();
      await nextTask();
      if (++frames % 5 === 0) peak = Math.max(peak, pssKb());
    }
    await painted();
    return { peak, frames, ms: now() - t0 };
  };
  // Warm-up: a short reply through the same path, then nothing on screen.
  await stream(cutEvery(makeLongReply(20_000), 1000));
  fresh();
  // (The markup is made before the figures: its drawing leaves heap behind.)
  const markup = mode === "markup" ? markupOf(text) : "";
  const idle = await livePssKb();
  log(`idle: PSS ${(idle / 1024).toFixed(1)} MB, ${heapNote()}`);
  let peak = 0;
  let frames = 0;
  const t0 = now();
  if (mode === "stream") {
    ({ peak, frames } = await stream(pieces));
  } else if (mode === "markup") {
    // The drawing's markup alone, set through innerHTML (no React, no script
    // state): what the DOM, its style and its layout hold. `variant`: "as
    // drawn", "unstyled" (no typography), "detached" (no render tree),
    // "cv" (content-visibility: auto on every block).
    const variant = params.get("variant") ?? "as drawn";
    const div = document.createElement("div");
    div.className = variant === "unstyled" ? "" : PROSE;
    div.innerHTML = markup;
    if (variant === "cv") for (const c of Array.from(div.children)) (c as HTMLElement).style.contentVisibility = "auto";
    frames = div.querySelectorAll("*").length;
    if (variant !== "detached") {
      host.replaceChildren(div);
      layout();
      await painted();
    } else (window as unknown as { __kept: unknown }).__kept = div;
  } else if (mode === "splitter" || mode === "view") {
    // Parts of the path alone: the block splitter, or MarkdownView, given
    // the text built as the list builds it (the last text plus a piece).
    const splitter = new BlockSplitter();
    const r = fresh();
    let acc = "";
    for (let i = 0; i < pieces.length; i += perFrame) {
      for (let k = i; k < Math.min(i + perFrame, pieces.length); k++) acc = acc + pieces[k];
      if (mode === "splitter") splitter.update(acc);
      else
        flushSync(() =>
          r.render(
            <Frame>
              <MarkdownView text={acc} />
            </Frame>,
          ),
        );
      frames++;
      if (frames % 5 === 0) peak = Math.max(peak, pssKb());
      if (frames % 20 === 0) await nextTask();
    }
    await painted();
  } else if (mode === "once") {
    const handle = mountList();
    flushSync(() => handle.loadMsgs([PROMPT, reply(text, true)]));
    await painted();
  } else {
    flushSync(() =>
      fresh().render(
        <Frame>
          <div className="whitespace-pre-wrap">{text}</div>
        </Frame>,
      ),
    );
    await painted();
  }
  const drawnMs = now() - t0;
  const end = pssKb();
  peak = Math.max(peak, end);
  const shown = host.textContent?.includes("The end of the long reply.") ?? false;
  const elements = host.querySelectorAll("*").length;
  await sleep(3000);
  const after3s = pssKb();
  const live = await livePssKb();
  const mb = (kb: number) => `+${((kb - idle) / 1024).toFixed(1)}`;
  log(
    `${mode}: reply ${text.length} chars (${pieces.length} pieces, ${perFrame} a frame: ${frames} frames) in ${drawnMs.toFixed(0)} ms, last line shown ${shown}, ${elements} elements`,
  );
  log(`${mode}: PSS (MB) peak ${mb(peak)}, end ${mb(end)}, 3 s later ${mb(after3s)}, collected ${mb(live)}; ${heapNote()}`);
  fresh();
  post({
    type: "report",
    run: "memory",
    mode,
    preciseClock,
    chars: text.length,
    pieces: pieces.length,
    perFrame,
    frames,
    drawnMs,
    shown,
    elements,
    idleKb: idle,
    peakKb: peak,
    endKb: end,
    after3sKb: after3s,
    liveKb: live,
    heap: heapStats(),
  });
}

/** How JavaScriptCore shares string storage (`?run=copyProbe`): 100 texts
 * of 1 MB, each built as a stream builds it, from each of which one 400-
 * character piece is taken by each method and kept while the text is
 * dropped; the heap's extra memory after a full collection tells whether the
 * pieces keep their texts' storage. */
async function runCopyProbe() {
  const base = makeLongReply(1024 * 1024);
  const methods: Array<[string, (text: string) => string]> = [
    ["slice", (t) => t.slice(5000, 5400)],
    ['(" " + slice).slice(1)', (t) => (" " + t.slice(5000, 5400)).slice(1)],
    [
      'resolved (" " + slice), then .slice(1)',
      (t) => {
        const r = " " + t.slice(5000, 5400);
        void r.indexOf("\u0000");
        return r.slice(1);
      },
    ],
    ['[slice, ""].join("")', (t) => [t.slice(5000, 5400), ""].join("")],
    ['slice.split("").join("")', (t) => t.slice(5000, 5400).split("").join("")],
    ["TextDecoder(TextEncoder(slice))", (t) => new TextDecoder().decode(new TextEncoder().encode(t.slice(5000, 5400)))],
    [
      "flattened text, then slice",
      (t) => {
        void t.indexOf("\u0000");
        return t.slice(5000, 5400);
      },
    ],
  ];
  const out: Record<string, number> = {};
  for (const [name, take] of methods) {
    window.__benchGC?.();
    const before = heapStats()?.extraMemorySize ?? 0;
    const kept: string[] = [];
    for (let i = 0; i < 100; i++) {
      // A new text each time: a rope of the base and a piece, as a stream makes it.
      const text = String(i) + base;
      kept.push(take(text));
    }
    window.__benchGC?.();
    const extra = (heapStats()?.extraMemorySize ?? 0) - before;
    out[name] = extra / 1048576;
    log(`${name}: extra memory held by 100 pieces of 400 characters: ${(extra / 1048576).toFixed(2)} MB (${kept.length})`);
  }
  post({ type: "report", run: "copyProbe", extraMb: out });
}

/** Where the time of drawing a hostile text whole goes (`?run=hostileProbe`),
 * beside plain prose of the same length: the parse, the syntax tree's
 * transforms and mdast -> hast (`runSync`), hast -> React elements, React's
 * render and commit of those elements into an empty root, and style and
 * layout. Controls: the page's own `renderMarkdown` (parse to elements,
 * sanitising included); the drawn markup set through `innerHTML` (the DOM
 * and its layout without React); and that markup with a space after each
 * text (the same elements, but lines that can break between them). */
async function runHostileProbe() {
  const cases: Array<[string, string]> = [
    ["strong runs", makeStrongRuns(Number(params.get("strongBytes") ?? 156_000))],
    ["prose (strong's length)", makeProse(Number(params.get("strongBytes") ?? 156_000))],
    ["nested lists", makeNestedLists(Number(params.get("nestedBytes") ?? 100_000))],
    ["prose (lists' length)", makeProse(Number(params.get("nestedBytes") ?? 100_000))],
  ];
  const toElements = (tree: HastRoot) =>
    toJsxRuntime(tree, {
      Fragment,
      components: markdownOptions.components as JsxComponents,
      ignoreInvalidStyle: true,
      jsx,
      jsxs,
      passKeys: true,
      passNode: true,
    });
  const out: Record<string, Record<string, number>> = {};
  for (const [name, text] of [["warm-up", makeStrongRuns(8000)] as [string, string], ...cases]) {
    const runs: Record<string, number>[] = [];
    for (let rep = 0; rep < REPS; rep++) {
      coldFormulas();
      const r = fresh();
      await painted();
      const t0 = now();
      const md = processor.parse(text);
      const t1 = now();
      const hast = processor.runSync(md) as HastRoot;
      const t2 = now();
      const elements = toElements(hast);
      const t3 = now();
      flushSync(() =>
        r.render(
          <Frame>
            <div className={PROSE}>{elements}</div>
          </Frame>,
        ),
      );
      const t4 = now();
      layout();
      const t5 = now();
      const markup = host.innerHTML;
      const elementCount = host.querySelectorAll("*").length;
      await painted();
      const t6 = now();
      renderMarkdown(text);
      const t7 = now();
      fresh();
      await painted();
      const plain = document.createElement("div");
      host.appendChild(plain);
      const t8 = now();
      plain.innerHTML = markup;
      layout();
      const t9 = now();
      plain.remove();
      await painted();
      const spaced = markup.replace(/>([^<]+)</g, ">$1 <");
      const t10 = now();
      plain.innerHTML = spaced;
      host.appendChild(plain);
      layout();
      const t11 = now();
      plain.remove();
      await painted();
      runs.push({
        parse: t1 - t0,
        "runSync (transforms, mdast to hast, formulas)": t2 - t1,
        "hast to React elements": t3 - t2,
        "React render and commit": t4 - t3,
        "style and layout": t5 - t4,
        total: t5 - t0,
        "renderMarkdown (parse to elements, sanitised)": t7 - t6,
        "innerHTML + layout": t9 - t8,
        "innerHTML with spaces + layout": t11 - t10,
        elements: elementCount,
      });
    }
    if (name === "warm-up") continue;
    out[name] = Object.fromEntries(Object.keys(runs[0]).map((k) => [k, median(runs.map((x) => x[k]))]));
    log(
      `${name}: ${Object.entries(out[name])
        .map(([k, v]) => `${k} ${v.toFixed(0)}`)
        .join(", ")}`,
    );
  }
  // The streamed path of a hostile text without the list: MarkdownView given
  // each text so far (live), then the whole text (finished).
  for (const [name, text] of cases) {
    if (!name.startsWith("strong")) continue;
    coldFormulas();
    const r = fresh();
    const pieces = cutPieces(text, PIECES);
    let acc = "";
    const slow: string[] = [];
    const t00 = now();
    for (let i = 0; i <= pieces.length; i++) {
      if (i < pieces.length) acc += pieces[i];
      const t0 = now();
      flushSync(() =>
        r.render(
          <Frame>
            <MarkdownView text={acc} live={i < pieces.length} />
          </Frame>,
        ),
      );
      const t1 = now();
      layout();
      const t2 = now();
      if (t2 - t0 > 200) slow.push(`#${i} ${(t1 - t0).toFixed(0)}+${(t2 - t1).toFixed(0)}`);
      await nextTask();
    }
    log(`${name}: MarkdownView alone, streamed: ${(now() - t00).toFixed(0)} ms; slow pieces (script+layout) ${slow.join(" ")}`);
  }
  // A waited paragraph drawn again: the view holds the text as it was three
  // quarters through, then gets the whole text (the reply finished).
  for (const [name, text] of cases) {
    if (!name.startsWith("strong") && !name.startsWith("prose (strong")) continue;
    const cut = Math.floor(text.length * 0.75);
    for (const remount of [false, true]) {
      coldFormulas();
      const r = fresh();
      flushSync(() =>
        r.render(
          <Frame>
            <MarkdownView key="a" text={text.slice(0, cut)} live />
          </Frame>,
        ),
      );
      layout();
      await painted();
      const t0 = now();
      flushSync(() =>
        r.render(
          <Frame>
            <MarkdownView key={remount ? "b" : "a"} text={text} />
          </Frame>,
        ),
      );
      const t1 = now();
      layout();
      const t2 = now();
      log(
        `${name}: from three quarters to the whole text${remount ? " (drawn anew)" : ""}: script ${(t1 - t0).toFixed(0)} ms, style and layout ${(t2 - t1).toFixed(0)} ms`,
      );
      out[`${name} update${remount ? " anew" : ""}`] = { script: t1 - t0, layout: t2 - t1 };
      await painted();
    }
  }
  fresh();
  post({ type: "report", run: "hostileProbe", preciseClock, cases: out });
}

/** Style and layout of the markup of a hostile text by its length and the
 * paragraph's line-breaking rules (`?run=layoutProbe`): the markup is that
 * of the page's drawing, set through `innerHTML`, and variants of it. */
async function runLayoutProbe() {
  const out: Record<string, number> = {};
  const time = async (name: string, markup: string, style = "") => {
    await painted();
    const div = document.createElement("div");
    div.className = PROSE;
    div.innerHTML = markup;
    if (style) div.querySelector("p")?.setAttribute("style", style);
    const t0 = now();
    host.appendChild(div);
    layout();
    const t = now() - t0;
    div.remove();
    out[name] = t;
    log(`${name}: ${t.toFixed(0)} ms`);
  };
  for (const bytes of [39_000, 78_000, 156_000]) {
    const r = fresh();
    flushSync(() => r.render(<>{renderMarkdown(makeStrongRuns(bytes))}</>));
    const markup = host.innerHTML;
    fresh();
    const n = Math.ceil(bytes / 5);
    await time(`strong ${bytes} as drawn`, markup);
    await time(`strong ${bytes} wbr after each text`, markup.replace(/>([^<]+)</g, ">$1<wbr><"));
    await time(`strong ${bytes} space after each text`, markup.replace(/>([^<]+)</g, ">$1 <"));
    await time(`flat ${n} <strong>a</strong>`, "<p>" + "<strong>a</strong>".repeat(n) + "</p>");
    await time(`flat ${n} <strong>a</strong> nowrap`, "<p>" + "<strong>a</strong>".repeat(n) + "</p>", "white-space:nowrap");
    await time(`flat ${n} <strong>a</strong> + space`, "<p>" + "<strong>a</strong> ".repeat(n) + "</p>");
    await time(`flat ${n} <strong>a</strong><wbr>`, "<p>" + "<strong>a</strong><wbr>".repeat(n) + "</p>");
    await time(`flat ${n} a<wbr>`, "<p>" + "a<wbr>".repeat(n) + "</p>");
    await time(`${n} paragraphs of <strong>a</strong>`, "<p><strong>a</strong></p>".repeat(n));
  }
  fresh();
  post({ type: "report", run: "layoutProbe", preciseClock, ms: out });
}

async function openOnce(list: DisplayMessage[], plain: boolean): Promise<number> {
  let t0 = 0;
  if (plain) {
    const r = fresh();
    await painted();
    t0 = now();
    flushSync(() =>
      r.render(
        <StrictMode>
          <Frame>
            <PlainList list={list} />
          </Frame>
        </StrictMode>,
      ),
    );
  } else {
    const handle = mountList();
    coldFormulas();
    await painted();
    t0 = now();
    flushSync(() => handle.loadMsgs(list));
  }
  const t1 = now();
  layout();
  const t2 = now();
  await painted();
  const t3 = now();
  const drawn = host.querySelectorAll("[data-role]").length - host.querySelectorAll("[data-deferred]").length;
  log(
    `open ${plain ? "plain" : "list"}: script ${(t1 - t0).toFixed(1)} ms, style+layout ${(t2 - t1).toFixed(1)} ms, paint ${(t3 - t2).toFixed(1)} ms; ${drawn} entries drawn in full`,
  );
  return t3 - t0;
}

async function runOpen() {
  const list = makeConversation(MESSAGES) as DisplayMessage[];
  const chars = list.reduce((a, m) => a + m.message.length, 0);
  log(`conversation ${list.length} messages, ${chars} chars`);
  await openOnce(list.slice(0, 60), false);
  await openOnce(list.slice(0, 60), true);
  const real: number[] = [];
  const plain: number[] = [];
  for (let i = 0; i < REPS; i++) {
    plain.push(await openOnce(list, true));
    real.push(await openOnce(list, false));
  }
  fresh();
  post({
    type: "report",
    run: "open",
    preciseClock,
    messages: list.length,
    chars,
    loadMsgsMs: median(real),
    loadMsgsAll: real,
    plainMs: median(plain),
    plainAll: plain,
  });
}

/** Where the time of one full render goes: the same text through each layer. */
async function runProbe() {
  const text = makeReply(REPLY_BYTES);
  const variants: Array<[string, () => React.ReactNode]> = [
    ["react-markdown whole text", () => <NaiveReply text={text} />],
    [
      "MarkdownBlock whole text",
      () => (
        <div className={PROSE}>
          <MarkdownBlock source={text} />
        </div>
      ),
    ],
    ["MarkdownView (block split)", () => <MarkdownView text={text} />],
    ["plain text", () => <div className="whitespace-pre-wrap">{text}</div>],
  ];
  const result: Record<string, number[]> = {};
  for (let rep = 0; rep < REPS + 1; rep++)
    for (const [name, make] of variants) {
      const r = fresh();
      await painted();
      const t0 = now();
      flushSync(() => r.render(<Frame>{make()}</Frame>));
      layout();
      const t = now() - t0;
      if (rep > 0) (result[name] ??= []).push(t);
      await painted();
    }
  const t0 = now();
  const { blocks } = topLevelBlocks(text);
  const split = now() - t0;
  fresh();
  post({
    type: "report",
    run: "probe",
    chars: text.length,
    blocks: blocks.length,
    splitMs: split,
    medians: Object.fromEntries(Object.entries(result).map(([k, v]) => [k, median(v)])),
  });
}

/** Where the time of one streamed piece goes, over the first `parts` pieces:
 * the block splitter alone, MarkdownView alone (script only, then with its
 * layout) and the whole MessageList path. */
async function runParts() {
  const text = makeReply(REPLY_BYTES);
  const pieces = cutPieces(text, PIECES).slice(0, Number(params.get("parts") ?? 300));
  const prefix: string[] = [];
  let acc = "";
  for (const p of pieces) prefix.push((acc += p));
  const out: Record<string, number> = {};

  if (params.get("only") === "list") {
    const real = await streamReal(pieces);
    fresh();
    post({
      type: "report",
      run: "parts",
      pieces: pieces.length,
      p50Ms: { "MessageList (page path)": stats(real).p50, "MessageList (page path) p95": stats(real).p95 },
    });
    return;
  }
  const splitter = new BlockSplitter();
  const split: number[] = [];
  for (const t of prefix) {
    const t0 = now();
    splitter.update(t);
    split.push(now() - t0);
  }
  out["block splitter"] = stats(split).p50;

  const variants: Array<[string, boolean, (t: string) => React.ReactNode]> = [
    ["MarkdownView script", false, (t) => <MarkdownView text={t} />],
    ["MarkdownView + layout", true, (t) => <MarkdownView text={t} />],
    [
      "unstyled column + layout",
      true,
      (t) => (
        <div>
          <SplitMarkdown text={t} />
        </div>
      ),
    ],
    [
      "list markup + layout",
      true,
      (t) => (
        <>
          <div className="w-full">
            <div className="flex w-full justify-end px-4" data-role="user">
              <div className="max-w-[90%] rounded-2xl bg-gray-100 px-3 py-2 text-[14px]">
                <MarkdownView text={PROMPT.message} />
              </div>
            </div>
          </div>
          <div className="w-full">
            <div className="mt-2 w-full px-2 text-gray-600" data-role="model">
              <MarkdownView text={t} />
            </div>
          </div>
        </>
      ),
    ],
  ];
  for (const [name, withLayout, draw] of variants) {
    const r = fresh();
    const times: number[] = [];
    for (let i = 0; i < prefix.length; i++) {
      const t0 = now();
      flushSync(() =>
        r.render(
          <Frame>
            <div className="kestrel-scroll flex min-h-0 w-full flex-1 flex-col overflow-y-auto">{draw(prefix[i])}</div>
          </Frame>,
        ),
      );
      if (withLayout) layout();
      times.push(now() - t0);
      if (!withLayout) layout();
      await nextTask();
    }
    out[name] = stats(times).p50;
    out[name + " p95"] = stats(times).p95;
  }
  const real = await streamReal(pieces);
  const script = await streamReal(pieces, false);
  out["MessageList script"] = stats(script).p50;
  out["MessageList (page path)"] = stats(real).p50;
  out["MessageList (page path) p95"] = stats(real).p95;
  fresh();
  post({ type: "report", run: "parts", pieces: pieces.length, chars: prefix[prefix.length - 1].length, p50Ms: out });
}

/** Not a measurement: a conversation opened as the chat panel opens one, left
 * on screen for a look (`?run=show&messages=60`). */
async function runShow() {
  const handle = mountList();
  flushSync(() => handle.loadMsgs(makeConversation(MESSAGES) as DisplayMessage[]));
  window.dispatchEvent(new CustomEvent("msgbox-scroll-to-bottom"));
  const box = host.querySelector<HTMLElement>("[data-testid=message-list]")!;
  for (const ms of [100, 300, 1000, 3000]) {
    await new Promise((r) => setTimeout(r, ms));
    log(
      `scroll ${box.scrollTop} of ${box.scrollHeight - box.clientHeight}; ${host.querySelectorAll("[data-deferred]").length} entries as plain text`,
    );
  }
  // Jump into the middle: the entries there are drawn once the list rests,
  // and the entry at the top of the view keeps its place.
  box.scrollTop = Math.floor(box.scrollHeight / 2);
  const top = () => {
    const r = box.getBoundingClientRect().top;
    const el = Array.from(box.children).find((c) => c.getBoundingClientRect().bottom > r)!;
    const what = (el as HTMLElement).dataset.key ?? `a run of ${(el as HTMLElement).dataset.entries} entries`;
    return `${what} at ${(el.getBoundingClientRect().top - r).toFixed(0)}`;
  };
  log(`jumped to ${box.scrollTop}: first visible ${top()}`);
  // Entries of a run near the view get boxes of their own within a frame
  // or two, in the room the run held for them.
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  log(`two frames later ${box.scrollTop}: first visible ${top()}`);
  await new Promise((r) => setTimeout(r, 1000));
  log(`then ${box.scrollTop}: first visible ${top()}; ${host.querySelectorAll("[data-deferred]").length} entries as plain text`);
  await new Promise((r) => setTimeout(r, Number(params.get("holdS") ?? 20) * 1000));
  post({ type: "report", run: "show" });
}

async function main() {
  post({ type: "show" });
  await initI18n();
  // The message list's Markdown stack (and KaTeX's stylesheet) is in place
  // before anything is measured, as in the page a moment after start-up.
  await listStackReady();
  try {
    if (RUN === "open") await runOpen();
    else if (RUN === "probe") await runProbe();
    else if (RUN === "parts") await runParts();
    else if (RUN === "show") await runShow();
    else if (RUN === "hostile") await runHostile();
    else if (RUN === "hostileProbe") await runHostileProbe();
    else if (RUN === "layoutProbe") await runLayoutProbe();
    else if (RUN === "memory") await runMemory();
    else if (RUN === "copyProbe") await runCopyProbe();
    else if (RUN === "sidebar" || RUN === "sidebarProbe" || RUN === "composer") await runScale(RUN, { now, post, log }, REPS);
    else await runStream();
  } catch (e) {
    post({ type: "report", run: RUN, error: `${String(e)} ${(e as Error)?.stack ?? ""}` });
  }
  post({ type: "quit" });
}

void main();
