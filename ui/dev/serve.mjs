// Development harness: serves the built page (ui/dist) on 127.0.0.1 with a
// fake desktop host injected before the page's script, so the page can be
// looked at in any browser without the real host.
//   node dev/serve.mjs [port]     then open http://127.0.0.1:<port>/?auto=1
// Not part of the product build.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "dist");
const port = Number(process.argv[2] ?? 5178);

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

async function showcase() {
  const src = await readFile(join(here, "..", "src/components/chat/markdown/showcase.ts"), "utf8");
  const literal = src.slice(src.indexOf("`"), src.lastIndexOf("`") + 1);
  return new Function("return " + literal)();
}

// A small picture for the "/datainsqlitedb/" and "/datainuserdisk/" routes.
const PICTURE =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 160"><defs><linearGradient id="g"><stop offset="0" stop-color="#60a5fa"/>' +
  '<stop offset="1" stop-color="#a78bfa"/></linearGradient></defs><rect width="320" height="160" rx="12" fill="url(#g)"/>' +
  '<circle cx="80" cy="80" r="36" fill="#fff" opacity=".7"/></svg>';

createServer(async (req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  try {
    if (url.pathname.startsWith("/datainsqlitedb/") || url.pathname.startsWith("/datainuserdisk/")) {
      res.writeHead(200, { "content-type": "image/svg+xml" });
      return res.end(PICTURE);
    }
    if (url.pathname === "/dev/fake-host.js") {
      const js = (await readFile(join(here, "fake-host.js"), "utf8")).replace("__SHOWCASE__", JSON.stringify(await showcase()));
      res.writeHead(200, { "content-type": "text/javascript" });
      return res.end(js);
    }
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(dist, path));
    if (!file.startsWith(dist)) throw new Error("outside");
    let body = await readFile(file);
    if (path === "/index.html") {
      body = Buffer.from(body.toString().replace("<head>", '<head>\n    <script src="/dev/fake-host.js"></script>'));
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end("not found");
  }
}).listen(port, "127.0.0.1", () => console.log(`harness on http://127.0.0.1:${port}/?auto=1`));
