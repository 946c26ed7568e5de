// @vitest-environment node
// (esbuild, which builds the deferred code, refuses to run under jsdom.)
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ResolvedConfig } from "vite";
import { deferredModule } from "./vite-deferred";

// The module that the build makes for deferred code, run against a stand-in
// document whose script elements the test loads or fails by hand.

interface StandInScript {
  src: string;
  async: boolean;
  onload?: () => void;
  onerror?: () => void;
  inHead: boolean;
  remove(): void;
}

interface Generated {
  fetchStack(): Promise<void>;
  load(): unknown;
  ready(): Promise<unknown>;
}

const tmpRoot = path.join(path.dirname(fileURLToPath(import.meta.url)), "node_modules", ".tmp");
let work = "";
let asset = "";
let generated: Generated;
const scripts: StandInScript[] = [];

beforeAll(async () => {
  await mkdir(tmpRoot, { recursive: true });
  work = await mkdtemp(path.join(tmpRoot, "deferred-"));
  await mkdir(path.join(work, "src"));
  const entry = path.join(work, "src", "entry.ts");
  await writeFile(entry, "export const answer: number = 42;\n");
  const plugin = deferredModule({ id: "virtual:test-deferred", entry, src: path.join(work, "src"), shared: [], styles: [], file: "assets/test.js" });
  (plugin.configResolved as (c: ResolvedConfig) => void)({ command: "build" } as ResolvedConfig);
  // Under the test runner the plugin hands out the entry itself; this test
  // wants what a build makes.
  const runner = process.env.VITEST;
  delete process.env.VITEST;
  let code: string;
  try {
    const load = plugin.load as (this: unknown, id: string) => Promise<string>;
    code = await load.call({ emitFile: (f: { source: string }) => (asset = f.source) }, "\0virtual:test-deferred");
  } finally {
    process.env.VITEST = runner;
  }
  const g = globalThis as Record<string, unknown>;
  g.self = globalThis;
  g.document = {
    baseURI: "app://localhost/",
    createElement: () => {
      const s: StandInScript = { src: "", async: false, inHead: false, remove: () => (s.inHead = false) };
      return s;
    },
    head: {
      appendChild: (s: StandInScript) => {
        s.inHead = true;
        scripts.push(s);
      },
    },
  };
  const file = path.join(work, "module.mjs");
  await writeFile(file, code);
  generated = await import(/* @vite-ignore */ pathToFileURL(file).href);
});

afterAll(async () => {
  const g = globalThis as Record<string, unknown>;
  delete g.document;
  delete g.self;
  await rm(work, { recursive: true, force: true });
});

describe("deferred module", () => {
  it("fetches again after a failed fetch, and only once after one that worked", async () => {
    const first = generated.fetchStack();
    expect(generated.fetchStack()).toBe(first);
    expect(scripts.map((s) => [s.src, s.async])).toEqual([["app://localhost/assets/test.js", true]]);
    scripts[0].onerror!();
    await expect(first).rejects.toThrow("could not load assets/test.js");
    expect(scripts[0].inHead).toBe(false);
    expect(generated.load()).toBeUndefined();

    // The next use (the next message drawn) fetches again.
    const second = generated.ready();
    expect(scripts).toHaveLength(2);
    (0, eval)(asset);
    scripts[1].onload!();
    expect(await second).toEqual({ answer: 42 });
    await generated.fetchStack();
    expect(scripts).toHaveLength(2);
    expect(generated.load()).toBe(await generated.ready());
  });
});
