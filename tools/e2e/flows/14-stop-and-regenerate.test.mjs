// Stopping a reply and asking one again in the real window: the stop button
// and Escape in the composer end a slow reply where it is, marked "stopped",
// and the conversation goes on; "regenerate" replaces the last reply in place
// and in app.db.
import assert from 'node:assert/strict';
import test from 'node:test';
import { Key, waitFor } from '../lib/app.mjs';
import { makeHome, query, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const SLOW = '[[slow seconds=120 every_ms=250]]';

/** The text of reply number `n` (from 1) once it shows `pattern`. */
function replyShowing(app, n, pattern) {
  return waitFor(
    async () => {
      const text = await app.js(`
        const r = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
        return r.length === ${n} ? r[${n} - 1].innerText : '';`);
      return pattern.test(text) ? text : null;
    },
    `the last reply to show ${pattern}`,
    30000,
  );
}

const stoppedMarks = (app) => app.js(`return document.querySelectorAll('[data-testid=message-list] [data-testid=reply-stopped]').length`);

test('stop a slow reply, go on chatting, regenerate the last reply', async () => {
  const home = makeHome('14-stop-and-regenerate');
  try {
    await seed(home, settings());
    await withApp(
      '14-stop-and-regenerate',
      async (app) => {
        // The stop button.
        await app.send(`${SLOW} first`);
        await replyShowing(app, 1, /slow 3 /);
        await (await app.visible('[data-testid=stop-button]', 20000)).click();
        await waitFor(async () => (await stoppedMarks(app)) === 1, 'the stopped mark', 20000);
        await app.waitForFinishedReply(1, 20000);
        await app.button('发送', { timeout: 20000 });

        // Escape in the composer.
        await app.send(`${SLOW} second`);
        await replyShowing(app, 2, /slow 2 /);
        await app.testId('composer-input').sendKeys(Key.ESCAPE);
        await waitFor(async () => (await stoppedMarks(app)) === 2, 'the second stopped mark', 20000);
        await app.waitForFinishedReply(2, 20000);
        await app.shot('14-stopped.png');

        // The conversation goes on from what was seen.
        await app.send('and now?');
        const third = await app.waitForFinishedReply(3, 30000);
        assert.match(third, /I am the fake Gemini server/);
        const before = await query(home, "SELECT msg_uuid FROM message_records WHERE role = 'model' ORDER BY id");

        // Regenerate the last reply: asked again, drawn in its place.
        await (await app.button('重新生成', { timeout: 20000 })).click();
        await waitFor(
          async () => {
            const rows = await query(home, "SELECT msg_uuid FROM message_records WHERE role = 'model' ORDER BY id");
            return rows.length === 3 && rows[2].msg_uuid !== before[2].msg_uuid ? rows : null;
          },
          'the regenerated reply stored',
          30000,
        );
        const again = await app.waitForFinishedReply(3, 30000);
        assert.match(again, /I am the fake Gemini server/);
        const shown = await app.messages();
        assert.deepEqual(
          shown.map((e) => e.role),
          ['user', 'model', 'user', 'model', 'user', 'model'],
        );
        await app.shot('14-regenerated.png');
      },
      { home },
    );

    const rows = await query(home, 'SELECT role, message, is_error, err_info, finished FROM message_records ORDER BY time, id');
    assert.equal(rows.length, 6, JSON.stringify(rows));
    assert.equal(rows[0].message, `${SLOW} first`);
    assert.match(rows[1].message, /^slow 1 slow 2 slow 3 /);
    assert.deepEqual([rows[1].is_error, rows[1].err_info, rows[1].finished], [0, 'stopped', 1]);
    assert.equal(rows[2].message, `${SLOW} second`);
    assert.deepEqual([rows[3].is_error, rows[3].err_info, rows[3].finished], [0, 'stopped', 1]);
    assert.equal(rows[4].message, 'and now?');
    assert.deepEqual([rows[5].is_error, rows[5].err_info, rows[5].finished], [0, '', 1]);
  } finally {
    removeHome(home);
  }
});
