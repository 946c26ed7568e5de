// @vitest-environment node
// (esbuild, which bundles the build-time render, refuses to run under jsdom.)
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { viewFor, viewKey } from "./src/boot/firstViews";
import { renderViews, withBootScript } from "./vite-first-view";

const built = `<!doctype html>
<html lang="en">
  <head>
    <title>Kestrel</title>
    <script type="module" crossorigin src="./assets/index.js"></script>
    <link rel="stylesheet" crossorigin href="./assets/style.css">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>`;

describe("index.html with the start-up script", () => {
  it("loads the page's script through the start-up script, right after the root element, and preloads it", () => {
    const html = withBootScript(built);
    expect(html).not.toContain('type="module"');
    expect(html).toContain('<link rel="preload" href="./assets/index.js" as="script" crossorigin>\n  </head>');
    expect(html).toContain('<div id="root"></div>\n    <script src="./assets/boot.js" data-page="./assets/index.js"></script>\n  </body>');
    expect(html.match(/<script/g)).toHaveLength(1);
  });

  it.each([
    ["no module script", built.replace(/\s*<script type="module"[^>]*><\/script>/, "")],
    ["no empty root element", built.replace('<div id="root"></div>', '<div id="app"></div>')],
  ])("refuses a document with %s", (_, html) => {
    expect(() => withBootScript(html)).toThrow();
  });
});

describe("the build-time render", () => {
  it("renders the first view in every language and theme choice", { timeout: 120_000 }, async () => {
    const views = await renderViews(path.dirname(fileURLToPath(import.meta.url)));
    const languages = ["zh_CN", "zh_HANT", "en", "jp", "kr", "vn"];
    const themes = ["system", "light", "dark"];
    expect([views.baseKey, ...Object.keys(views.edits)].sort()).toEqual(languages.flatMap((l) => themes.map((t) => viewKey(l, t))).sort());
    for (const language of languages)
      for (const theme of themes) {
        const markup = viewFor(views, viewKey(language, theme));
        expect(markup).toContain('data-testid="composer-input"');
        expect(markup).toContain(`data-theme-choice="${theme}"`);
      }
  });
});
