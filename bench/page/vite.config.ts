// Builds the page benchmarks into one folder that the bare shell serves. The
// page's own sources are imported through the "@" alias, as in ui/.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath, URL } from "node:url";
import { markdownStack } from "../../ui/vite-deferred";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  plugins: [
    react(),
    // As in ui/vite.config.ts: the message list's Markdown stack is a script
    // of its own (assets/markdown.js), with KaTeX's stylesheet.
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
