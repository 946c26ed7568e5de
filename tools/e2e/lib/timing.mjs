// How long after the settings sheet opens the page shows the window. The
// automation session shows the window as soon as it starts, so the flow hides
// it, reloads the page (start-up runs again) and watches both sides: the
// sheet in the new document (WebDriver) and the window's mapping (X).
//
// WebDriver sees the sheet only some time after it opened (a busy machine can
// delay a command by a second), so the delay is given as bounds on the same
// wall clock: `lower` from the first sight of the sheet, `upper` from the
// moment the new document started loading (before the sheet could open).
import { sleep, waitFor } from './app.mjs';
import { isVisible } from './x11.mjs';

export async function sheetToWindowDelay(app, timeout = 15000) {
  await app.js('return window.runtime.WindowHide()');
  await waitFor(async () => !(await isVisible()), 'the window to hide');
  await app.js('window.__kestrelOldDocument = true; setTimeout(() => location.reload(), 0);');

  let sheetAt = 0;
  let shownAt = 0;
  const end = Date.now() + timeout;
  const watchSheet = (async () => {
    while (!sheetAt && Date.now() < end) {
      try {
        const open = await app.js(
          'return !window.__kestrelOldDocument && !!document.querySelector(\'[role="dialog"][data-state="open"]\')',
        );
        if (open) sheetAt = Date.now();
      } catch {
        /* the document is being replaced */
      }
      if (!sheetAt) await sleep(15);
    }
  })();
  const watchWindow = (async () => {
    while (!shownAt && Date.now() < end) {
      if (await isVisible()) shownAt = Date.now();
      else await sleep(15);
    }
  })();
  await Promise.all([watchSheet, watchWindow]);
  if (!sheetAt) throw new Error('the settings sheet did not open after the reload');
  if (!shownAt) throw new Error('the window was not shown after the reload');
  const origin = await app.js('return performance.timeOrigin');
  return { lower: shownAt - sheetAt, upper: shownAt - origin };
}
