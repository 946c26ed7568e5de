import { build, type Plugin as EsbuildPlugin } from "esbuild";
import path from "node:path";
import type { Plugin } from "vite";

// Code that the page needs only later (the Markdown stack: parser, KaTeX,
// Prism and its grammars) still ships inside the page's one script, but as
// the body of a function that runs on first use. The browser only scans a
// function body it has not called, so start-up no longer pays for building
// the stack's tables and objects, nor holds them in memory.
//
// `import { load } from "<id>"` gives a function that evaluates `entry` (and
// everything it imports) once and returns its exports. Modules listed in
// `shared` are not copied: the deferred code uses the page's own instances
// (one React, one i18n binding, one bridge). Stylesheets the deferred code
// imports must be imported by the page itself. Under the test runner the
// entry is imported directly.

export interface DeferredModule {
  id: string;
  entry: string;
  /** Root of "@/..." paths. */
  src: string;
  /** Import specifiers the deferred code takes from the page. */
  shared: string[];
}

function resolveSharedAndAlias(m: DeferredModule): EsbuildPlugin {
  return {
    name: "kestrel-deferred-resolve",
    setup(b) {
      b.onResolve({ filter: /.*/ }, async (args) => {
        if (m.shared.includes(args.path)) return { path: args.path, external: true };
        if (args.path.endsWith(".css")) return { path: args.path, external: true };
        if (args.path.startsWith("@/")) {
          const r = await b.resolve("./" + args.path.slice(2), { resolveDir: m.src, kind: args.kind });
          return r.errors.length > 0 ? { errors: r.errors } : { path: r.path };
        }
        return undefined;
      });
    },
  };
}

export function deferredModule(m: DeferredModule): Plugin {
  const resolvedId = "\0" + m.id;
  return {
    name: "kestrel-deferred-module",
    resolveId(id) {
      return id === m.id ? resolvedId : null;
    },
    async load(id) {
      if (id !== resolvedId) return null;
      if (process.env.VITEST) {
        return `import * as entry from ${JSON.stringify(m.entry)};\nexport function load() { return entry; }\n`;
      }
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
      const code = out.outputFiles[0].text;
      const imports = m.shared.map((s, i) => `import * as shared${i} from ${JSON.stringify(s)};`).join("\n");
      const table = m.shared.map((s, i) => `${JSON.stringify(s)}: shared${i}`).join(", ");
      return `${imports}
const shared = { ${table} };
function require(name) {
  if (name.endsWith(".css")) return {};
  if (Object.prototype.hasOwnProperty.call(shared, name)) return shared[name];
  throw new Error("deferred code imports an unshared module: " + name);
}
let exported;
export function load() {
  if (exported) return exported;
  const module = { exports: {} };
  (function (module, exports, require) {
${code}
  })(module, module.exports, require);
  exported = module.exports;
  return exported;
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
  });
}
