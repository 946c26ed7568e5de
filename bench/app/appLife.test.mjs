// node --test bench/app/appLife.test.mjs: a watched process that dies is
// told within a fraction of a second, and a request waiting on its signal
// ends then instead of waiting on a driver that never answers.
import { spawn } from "node:child_process";
import http from "node:http";
import assert from "node:assert/strict";
import test from "node:test";
import { processEnded, watchProcess } from "./appLife.mjs";

test("a process that crashes ends the waits on it at once", { timeout: 30000 }, async () => {
  const child = spawn("sleep", ["60"], { stdio: "ignore" });
  await new Promise((r) => child.once("spawn", r));
  assert.equal(processEnded(child.pid), false);
  // A server that never answers, like a driver whose browser is gone.
  const silent = http.createServer(() => {});
  await new Promise((r) => silent.listen(0, "127.0.0.1", r));
  const watch = watchProcess(child.pid, "the app", 50);
  const request = fetch(`http://127.0.0.1:${silent.address().port}/`, { signal: watch.signal });
  setTimeout(() => child.kill("SIGSEGV"), 200);
  await assert.rejects(request, (e) => e.message === `the app (pid ${child.pid}) died`);
  assert.equal(processEnded(child.pid), true);
  silent.closeAllConnections();
  silent.close();
});
