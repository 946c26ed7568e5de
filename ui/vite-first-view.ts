import { build, type Plugin as EsbuildPlugin } from "esbuild";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import type { Plugin } from "vite";
import type { FirstViews } from "./src/boot/firstViews";

// The page's first view, drawn before the page's script runs. At build time
// the page's own components render their first view (no settings, sessions
// or model yet) to markup for each language and theme choice
// (src/boot/prerender.tsx, run under Node with a jsdom document). The
// markup goes into a small start-up script, assets/boot.js
// (src/boot/start.ts), which index.html runs right after the root element;
// the page's script is no longer loaded by index.html but by that script
// (its address in the script element's `data-page`). See bootPage for the
// order of things.

const BOOT_FILE = "assets/boot.js";

function resolvePage(src: string): EsbuildPlugin {
  return {
    name: "kestrel-first-view-resolve",
    setup(b) {
      b.onResolve({ filter: /^@\// }, async (args) => {
        const r = await b.resolve("./" + args.path.slice(2), { resolveDir: src, kind: args.kind });
        return r.errors.length > 0 ? { errors: r.errors } : { path: r.path };
      });
      // The Markdown stack is never drawn in the first view.
      b.onResolve({ filter: /^virtual:kestrel-markdown$/ }, () => ({ path: "markdown", namespace: "kestrel-stub" }));
      b.onLoad({ filter: /.*/, namespace: "kestrel-stub" }, () => ({
        contents:
          "export const fetchStack = () => Promise.resolve(); export const load = () => undefined; export const ready = () => new Promise(() => {});",
        loader: "js",
      }));
    },
  };
}

/** Renders every first view, in a Node process of its own with a jsdom
 * document as the page's globals. */
export async function renderViews(uiDir: string): Promise<FirstViews> {
  const src = path.join(uiDir, "src");
  // Inside ui/, so that the render finds the page's packages.
  const tmp = path.join(uiDir, "node_modules", ".tmp");
  await mkdir(tmp, { recursive: true });
  const work = await mkdtemp(path.join(tmp, "first-view-"));
  try {
    return await renderIn(work, src, uiDir);
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

async function renderIn(work: string, src: string, uiDir: string): Promise<FirstViews> {
  await build({
    entryPoints: [path.join(src, "boot", "prerender.tsx")],
    outfile: path.join(work, "prerender.mjs"),
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node18",
    jsx: "automatic",
    loader: { ".css": "empty" },
    define: { "process.env.NODE_ENV": '"production"' },
    // The CommonJS packages inside ask Node for its own modules.
    banner: { js: 'import { createRequire } from "node:module"; const require = createRequire(import.meta.url);' },
    plugins: [resolvePage(src)],
    logLevel: "silent",
  });
  const runner = path.join(work, "render.mjs");
  await writeFile(
    runner,
    `import { JSDOM } from "jsdom";
import { writeFileSync } from "node:fs";
const dom = new JSDOM("<!doctype html><html><body></body></html>", { url: "http://localhost/" });
globalThis.window = dom.window;
globalThis.document = dom.window.document;
const { renderFirstViews } = await import("./prerender.mjs");
writeFileSync(process.argv[2], JSON.stringify(await renderFirstViews()));
`,
  );
  const out = path.join(work, "views.json");
  await promisify(execFile)(process.execPath, [runner, out], { cwd: uiDir });
  return JSON.parse(await readFile(out, "utf8")) as FirstViews;
}

/** The start-up script, holding `views`. */
export async function bootScript(uiDir: string, views: FirstViews): Promise<string> {
  const src = path.join(uiDir, "src");
  const out = await build({
    stdin: {
      contents: `import { bootPage } from "@/boot/start";
performance.mark("kestrel-boot");
const script = document.currentScript;
bootPage(${JSON.stringify(views)}, (script && script.dataset.page) || null);
`,
      resolveDir: src,
      sourcefile: "boot.ts",
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    platform: "browser",
    target: "es2020",
    minify: true,
    legalComments: "none",
    plugins: [resolvePage(src)],
    logLevel: "silent",
  });
  return out.outputFiles[0].text;
}

/** index.html without its module script tag, running the start-up script
 * right after the root element instead. The page's script is fetched from
 * the start (a preload, which the module script then uses) but runs only
 * when the start-up script loads it. */
export function withBootScript(html: string): string {
  const tag = /\s*<script type="module"[^>]*\ssrc="([^"]+)"[^>]*><\/script>/.exec(html);
  if (!tag) throw new Error("index.html has no module script");
  const root = '<div id="root"></div>';
  if (!html.includes(root)) throw new Error("index.html has no empty root element");
  if (!html.includes("</head>")) throw new Error("index.html has no head");
  const page = tag[1].replace(/&/g, "&amp;").replace(/"/g, "&quot;");
  return html
    .replace(tag[0], "")
    .replace("</head>", `  <link rel="preload" href="${page}" as="script" crossorigin>\n  </head>`)
    .replace(root, `${root}\n    <script src="./${BOOT_FILE}" data-page="${page}"></script>`);
}

export function firstView(uiDir: string): Plugin {
  return {
    name: "kestrel-first-view",
    apply: "build",
    transformIndexHtml: { order: "post", handler: withBootScript },
    async generateBundle() {
      const views = await renderViews(uiDir);
      this.emitFile({ type: "asset", fileName: BOOT_FILE, source: await bootScript(uiDir, views) });
    },
  };
}
