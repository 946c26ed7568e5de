import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath, URL } from "node:url";
import { markdownStack } from "./vite-deferred";
import { firstView } from "./vite-first-view";

// The host embeds the files of dist/: index.html, the start-up script with
// the first view's markup (see vite-first-view.ts), the page's script and
// stylesheet, the icon, and the Markdown stack's script (loaded after
// start-up, see vite-deferred.ts). Fonts are inlined as data: URIs and nothing
// else is split into chunks.
export default defineConfig({
  // The Markdown stack is fetched after start-up and runs on first use; the
  // first view is drawn from markup made at build time.
  plugins: [react(), markdownStack(fileURLToPath(new URL(".", import.meta.url))), firstView(fileURLToPath(new URL(".", import.meta.url)))],
  base: "./",
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2020",
    assetsInlineLimit: () => true,
    cssCodeSplit: false,
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: "index.html",
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/index.js",
        // Start-up mark: the bundle has been parsed and begins to run.
        banner: 'performance.mark("kestrel-script");',
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    // The machine is shared with C++ builds; give slow drawing tests room.
    testTimeout: 20_000,
    include: ["src/**/*.test.{ts,tsx}", "vite-deferred.test.ts", "vite-first-view.test.ts"],
  },
});
