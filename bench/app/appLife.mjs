// The app's life as the benchmark sees it. The app runs as WebKitWebDriver's
// child, so its exit status is not ours to read: it has ended once /proc has
// no such process, or only its zombie (state Z) waiting for the driver.
import { readFileSync } from "node:fs";

export function processEnded(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] === "Z";
  } catch {
    return true;
  }
}

/** Aborts the returned signal, with an error naming the process, as soon as
 * `pid` ends (looked at every `everyMs`); `stop()` ends the watch. */
export function watchProcess(pid, what, everyMs = 200) {
  const controller = new AbortController();
  const timer = setInterval(() => {
    if (!processEnded(pid)) return;
    clearInterval(timer);
    controller.abort(new Error(`${what} (pid ${pid}) died`));
  }, everyMs);
  timer.unref();
  return { signal: controller.signal, stop: () => clearInterval(timer) };
}
