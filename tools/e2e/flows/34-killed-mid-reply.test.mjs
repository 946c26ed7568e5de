// The app killed (SIGKILL, as a power cut would end it) while a reply
// streams: started again, the prompt and the reply as far as it had been
// saved are there, the reply marked unfinished.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import test from 'node:test';
import { processEnded, waitFor } from '../lib/app.mjs';
import { makeHome, query, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const PROMPT = '[[slow seconds=120 every_ms=250]] a long answer please';

/** The pid of the kestrel process that WebKitWebDriver started. */
function appPid(driverPid) {
  const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(driverPid)], { encoding: 'utf8' });
  const line = out.split('\n').find((l) => /^\d+\s+kestrel$/.test(l.trim()));
  return line ? Number(line.trim().split(/\s+/)[0]) : null;
}

test('a reply streaming when the app is killed is there after the next start, marked unfinished', async () => {
  const home = makeHome('34-killed-mid-reply');
  try {
    await seed(home, settings());
    await withApp(
      '34-killed-mid-reply',
      async (app) => {
        await app.send(PROMPT);
        // The prompt is stored as it is sent; the reply once it has grown
        // for a while (it is saved every two seconds).
        await waitFor(
          async () => {
            const rows = await query(home, "SELECT message FROM message_records WHERE role = 'model'");
            return rows.length === 1 && /^slow 1 slow 2 /.test(rows[0].message);
          },
          'the reply so far in the store',
          20000,
        );
        const pid = appPid(app.process.pid);
        assert.ok(pid, 'found the app process');
        app.expectExit();
        process.kill(pid, 'SIGKILL');
        await waitFor(() => processEnded(pid), 'the app process to end', 10000);
      },
      { home },
    );

    const rows = await query(home, 'SELECT role, message, is_error, err_info, finished FROM message_records ORDER BY id');
    assert.equal(rows.length, 2, JSON.stringify(rows));
    assert.equal(rows[0].role, 'user');
    assert.equal(rows[0].message, PROMPT);
    assert.equal(rows[1].role, 'model');
    assert.equal(rows[1].finished, 0);
    assert.equal(rows[1].is_error, 0);
    assert.equal(rows[1].err_info, 'unfinished');
    assert.match(rows[1].message, /^slow 1 slow 2 /);

    await withApp(
      '34-killed-mid-reply-again',
      async (app) => {
        const row = await waitFor(async () => {
          const shown = await app.findAll('[data-testid=session-row]');
          return shown.length === 1 ? shown[0] : null;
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
        assert.match(msgs[1].text, /slow 1 slow 2 /);
        const mark = await waitFor(
          () =>
            app.js(`
          const r = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
          const n = r.length ? r[r.length - 1].querySelector('[data-testid=reply-notice]') : null;
          return n ? n.textContent : null;`),
          'the unfinished mark under the reply',
        );
        assert.match(mark, /未完成/);
        await app.shot('34-killed-mid-reply-unfinished.png');
      },
      { home },
    );
  } finally {
    removeHome(home);
  }
});
