import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

// KaTeX's stylesheet lists every font in woff2, woff and ttf. The web view
// reads woff2, so the other two are dropped before the fonts are inlined.
function katexWoff2Only(): Plugin {
  return {
    name: "kestrel-katex-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/katex(\.min)?\.css$/.test(id.split("?")[0])) return null;
      return code.replace(/,\s*url\([^)]*\.woff\) format\("woff"\)/g, "").replace(/,\s*url\([^)]*\.ttf\) format\("truetype"\)/g, "");
    },
  };
}
import { fileURLToPath, URL } from "node:url";
import { markdownStack } from "./vite-deferred";

// The host embeds exactly four files: index.html, one script, one stylesheet
// and the icon. Everything else (KaTeX fonts included) is inlined as data: URIs
// and nothing is split into extra chunks.
export default defineConfig({
  // The Markdown stack runs on first use.
  plugins: [react(), katexWoff2Only(), markdownStack(fileURLToPath(new URL(".", import.meta.url)))],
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
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
