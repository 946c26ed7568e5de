// Closing the window while a reply streams: the process ends promptly, and
// the prompt and the part of the reply that had arrived are both stored as a
// finished exchange, shown again when the session is reopened.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import test from 'node:test';
import { processEnded, waitFor } from '../lib/app.mjs';
import { makeHome, query, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { findWindows } from '../lib/x11.mjs';

const PROMPT = '[[slow seconds=120 every_ms=250]] a long answer please';

/** The pid of the kestrel process that WebKitWebDriver started. */
function appPid(driverPid) {
  const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(driverPid)], { encoding: 'utf8' });
  const line = out.split('\n').find((l) => /\skestrel$/.test(l.trim()) || /^\d+\s+kestrel$/.test(l.trim()));
  return line ? Number(line.trim().split(/\s+/)[0]) : null;
}

test('closing mid-reply keeps the prompt and what arrived', async () => {
  const home = makeHome('12-close-mid-reply');
  try {
    await seed(home, settings());
    let shownBeforeClose = '';
    await withApp(
      '12-close-mid-reply',
      async (app) => {
        await app.send(PROMPT);
        // A few pieces have arrived and more are on their way.
        shownBeforeClose = await waitFor(
          async () => {
            const text = await app.js(`
          const r = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
          return r.length ? r[r.length - 1].innerText : '';`);
            return /slow 4 /.test(text) ? text : null;
          },
          'four pieces of the reply',
          20000,
        );
        // Not finished: a finished reply has its copy row.
        assert.ok(
          await app.js(`
        const r = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
        return !r[r.length - 1].querySelector(':scope > div:not([hidden]) > div.border-t > button');`),
          'still streaming',
        );
        await app.shot('12-streaming-before-close.png');

        const pid = appPid(app.process.pid);
        assert.ok(pid, 'found the app process');
        app.expectExit();
        await app.xClick(await app.find('button[aria-label="Close"]'));
        await waitFor(async () => (await findWindows('Kestrel')).length === 0, 'the window to close', 10000);
        // The process stores the exchange and exits within its bounded wait.
        await waitFor(() => processEnded(pid), 'the app process to exit', 15000);
      },
      { home },
    );

    const rows = await query(home, 'SELECT role, message, is_error, response_is_error, finished FROM message_records ORDER BY id');
    assert.equal(rows.length, 2, JSON.stringify(rows));
    assert.deepEqual(rows[0], { role: 'user', message: PROMPT, is_error: 0, response_is_error: 0, finished: 0 });
    assert.equal(rows[1].role, 'model');
    assert.equal(rows[1].finished, 1);
    assert.equal(rows[1].is_error, 0);
    assert.match(rows[1].message, /^slow 1 slow 2 slow 3 slow 4 /);
    assert.ok(!/slow 480 /.test(rows[1].message), 'the reply was cut where it was');
    assert.ok(
      rows[1].message.length >= shownBeforeClose.trim().length - 1,
      `stored at least what was shown: ${JSON.stringify(rows[1].message)} vs ${JSON.stringify(shownBeforeClose)}`,
    );

    // Reopened: the session is listed and shows both messages.
    await withApp(
      '12-close-mid-reply-reopen',
      async (app) => {
        const row = await waitFor(async () => {
          const rowsShown = await app.findAll('[data-testid=session-row]');
          return rowsShown.length === 1 ? rowsShown[0] : null;
        }, 'the stored session in the sidebar');
        await row.click();
        const msgs = await waitFor(async () => {
          const m = await app.messages();
          return m.length === 2 ? m : null;
        }, 'the prompt and the partial reply');
        assert.deepEqual(
          msgs.map((m) => m.role),
          ['user', 'model'],
        );
        assert.match(msgs[0].text, /a long answer please/);
        assert.match(msgs[1].text, /slow 1 slow 2 slow 3 slow 4/);
        await app.shot('12-reopened.png');
      },
      { home },
    );
  } finally {
    removeHome(home);
  }
});
