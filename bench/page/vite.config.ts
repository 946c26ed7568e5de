// Builds the page benchmarks into one folder that the bare shell serves. The
// page's own sources are imported through the "@" alias, as in ui/.
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath, URL } from "node:url";
import { markdownStack } from "../../ui/vite-deferred";

// As in ui/vite.config.ts: KaTeX's fonts in woff2 only, so the stylesheet is
// the same as the page's.
function katexWoff2Only(): Plugin {
  return {
    name: "bench-katex-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/katex(\.min)?\.css$/.test(id.split("?")[0])) return null;
      return code.replace(/,\s*url\([^)]*\.woff\) format\("woff"\)/g, "").replace(/,\s*url\([^)]*\.ttf\) format\("truetype"\)/g, "");
    },
  };
}

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  plugins: [
    react(),
    katexWoff2Only(),
    // As in ui/vite.config.ts: the message list's Markdown stack runs on first use.
    markdownStack(fileURLToPath(new URL("../../ui", import.meta.url))),
  ],
  base: "./",
  resolve: {
    alias: { "@": fileURLToPath(new URL("../../ui/src", import.meta.url)) },
  },
  css: { postcss: fileURLToPath(new URL(".", import.meta.url)) },
  build: {
    outDir: process.env.BENCH_PAGE_OUT ?? fileURLToPath(new URL("../../build/bench/page", import.meta.url)),
    emptyOutDir: true,
    target: "es2020",
    assetsInlineLimit: () => true,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { output: { inlineDynamicImports: true, entryFileNames: "assets/bench.js", assetFileNames: "assets/[name][extname]" } },
  },
});
