import { build, type Plugin as EsbuildPlugin } from "esbuild";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import type { Plugin, ResolvedConfig } from "vite";

// Code that the page needs only later (the Markdown stack: parser, KaTeX,
// Prism and its grammars, and KaTeX's stylesheet with its fonts) ships as a
// script file of its own. The page's script and stylesheet stay small, so the
// window shows sooner: parsing the stack (0.6 MB of script, 0.35 MB of fonts
// in the stylesheet) cost the page about 100 ms before its first line ran.
//
// `import { fetchStack, load, ready } from "<id>"`:
// - `fetchStack()` fetches and parses the file (once; after a failure the
//   next call tries again); nothing of it runs;
// - `load()` runs it the first time it is called after the file arrived
//   (adding its stylesheets to the page) and returns its exports; undefined
//   while the file has not arrived;
// - `ready()` is fetchStack() then load().
// Modules listed in `shared` are not copied: the deferred code uses the
// page's own instances (one React, one i18n binding, one bridge). Under the
// development server the code is inlined in the page's script (there is no
// build output to serve); under the test runner the entry is imported
// directly.

export interface DeferredModule {
  id: string;
  entry: string;
  /** Root of "@/..." paths. */
  src: string;
  /** Import specifiers the deferred code takes from the page. */
  shared: string[];
  /** Stylesheets (package paths) added to the page when the code runs. */
  styles: string[];
  /** Where the file goes in the build output, from the page's root. */
  file: string;
}

/** KaTeX's stylesheet lists every font in woff2, woff and ttf. The web view
 * reads woff2, so the other two are dropped before the fonts are inlined. */
function woff2Only(css: string): string {
  return css.replace(/,\s*url\([^)]*\.woff\) format\("woff"\)/g, "").replace(/,\s*url\([^)]*\.ttf\) format\("truetype"\)/g, "");
}

function resolveSharedAndAlias(m: DeferredModule): EsbuildPlugin {
  return {
    name: "kestrel-deferred-resolve",
    setup(b) {
      b.onResolve({ filter: /.*/ }, async (args) => {
        if (m.shared.includes(args.path)) return { path: args.path, external: true };
        if (args.path.endsWith(".css")) return { errors: [{ text: `deferred code imports ${args.path}: list stylesheets in \`styles\`` }] };
        if (args.path.startsWith("@/")) {
          const r = await b.resolve("./" + args.path.slice(2), { resolveDir: m.src, kind: args.kind });
          return r.errors.length > 0 ? { errors: r.errors } : { path: r.path };
        }
        return undefined;
      });
    },
  };
}

/** A stylesheet as one text, its woff2 fonts inlined as data: addresses. */
async function inlineStylesheet(file: string): Promise<string> {
  const out = await build({
    stdin: { contents: woff2Only(await readFile(file, "utf8")), loader: "css", resolveDir: path.dirname(file), sourcefile: file },
    bundle: true,
    write: false,
    minify: true,
    loader: { ".woff2": "dataurl" },
    logLevel: "silent",
  });
  return out.outputFiles[0].text;
}

/** The deferred code as `function (module, exports, require, addStyles)`. */
async function factorySource(m: DeferredModule): Promise<string> {
  const out = await build({
    entryPoints: [m.entry],
    bundle: true,
    write: false,
    format: "cjs",
    platform: "browser",
    target: "es2020",
    jsx: "automatic",
    minify: true,
    legalComments: "none",
    define: { "process.env.NODE_ENV": '"production"' },
    plugins: [resolveSharedAndAlias(m)],
    absWorkingDir: path.dirname(m.src),
    logLevel: "silent",
  });
  const resolve = createRequire(m.entry).resolve;
  const styles = await Promise.all(m.styles.map((s) => inlineStylesheet(resolve(s))));
  return `function (module, exports, require, addStyles) {
addStyles(${JSON.stringify(styles)});
${out.outputFiles[0].text}
}`;
}

export function deferredModule(m: DeferredModule): Plugin {
  const resolvedId = "\0" + m.id;
  // The file's script hands its factory over through this global.
  const slot = `__kestrelDeferred_${m.id.replace(/[^A-Za-z0-9]/g, "_")}`;
  let config: ResolvedConfig;
  return {
    name: "kestrel-deferred-module",
    configResolved(c) {
      config = c;
    },
    resolveId(id) {
      return id === m.id ? resolvedId : null;
    },
    async load(id) {
      if (id !== resolvedId) return null;
      if (process.env.VITEST) {
        return `import * as entry from ${JSON.stringify(m.entry)};
export function fetchStack() { return Promise.resolve(); }
export function load() { return entry; }
export function ready() { return Promise.resolve(entry); }
`;
      }
      const factory = await factorySource(m);
      let fetchCode: string;
      if (config.command === "build") {
        this.emitFile({ type: "asset", fileName: m.file, source: `self.${slot} = ${factory};\n` });
        fetchCode = `new Promise((resolve, reject) => {
    const script = document.createElement("script");
    script.src = new URL(${JSON.stringify(m.file)}, document.baseURI).href;
    script.async = true;
    script.onload = () => resolve();
    script.onerror = () => {
      script.remove();
      reject(new Error("could not load " + ${JSON.stringify(m.file)}));
    };
    document.head.appendChild(script);
  })`;
      } else {
        fetchCode = `Promise.resolve().then(() => { self.${slot} = ${factory}; })`;
      }
      const imports = m.shared.map((s, i) => `import * as shared${i} from ${JSON.stringify(s)};`).join("\n");
      const table = m.shared.map((s, i) => `${JSON.stringify(s)}: shared${i}`).join(", ");
      return `${imports}
const shared = { ${table} };
function require(name) {
  if (Object.prototype.hasOwnProperty.call(shared, name)) return shared[name];
  throw new Error("deferred code imports an unshared module: " + name);
}
function addStyles(texts) {
  for (const text of texts) {
    const style = document.createElement("style");
    style.textContent = text;
    document.head.appendChild(style);
  }
}
let fetching;
let exported;
export function fetchStack() {
  // A failed fetch is forgotten, so the next call tries again.
  fetching ??= (${fetchCode}).catch((err) => {
    fetching = undefined;
    throw err;
  });
  return fetching;
}
export function load() {
  if (exported) return exported;
  const factory = self.${slot};
  if (!factory) return undefined;
  delete self.${slot};
  const module = { exports: {} };
  factory(module, module.exports, require, addStyles);
  exported = module.exports;
  return exported;
}
export function ready() {
  return fetchStack().then(load);
}
`;
    },
  };
}

/** The message list's Markdown stack (src/components/chat/LazyMarkdownView.tsx),
 * for every Vite config that builds the page's sources from `uiDir`. */
export function markdownStack(uiDir: string): Plugin {
  return deferredModule({
    id: "virtual:kestrel-markdown",
    entry: path.join(uiDir, "src/components/chat/markdown/stack.ts"),
    src: path.join(uiDir, "src"),
    shared: ["react", "react/jsx-runtime", "react-i18next", "@/bridge/bridge", "@/lib/clipboard"],
    styles: ["katex/dist/katex.min.css"],
    file: "assets/markdown.js",
  });
}
