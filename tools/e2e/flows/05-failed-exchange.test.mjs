// A failed exchange: the reply shows the bold label and the quoted error
// text, both messages are stored as failed, the session stays listed, and
// the next prompt works and no longer carries the failed turn.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { requestFor } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

test('a failed exchange shows the error, and the next prompt works', async () => {
  const prepare = (home) => seed(home, settings());
  await withApp(
    '05-failed-exchange',
    async (app, home) => {
      // A failing server is asked three more times (about 1, 2 and 4 s
      // apart) before the reply fails.
      await app.send('[[error status=500]] this will fail');
      await app.waitForFinishedReply(1, 30000);
      const shown = await app.js(`
      const r = [...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].pop();
      return { label: r.querySelector('strong')?.innerText, quote: r.querySelector('blockquote')?.innerText.trim() };`);
      assert.equal(shown.label, '请求出错,错误信息:');
      assert.match(shown.quote, /An internal error has occurred/);

      // The session is listed although its only exchange failed.
      await waitFor(async () => (await app.sessionRows()).length === 1, 'the session in the sidebar');

      const stored = await query(home, 'SELECT role, is_error, response_is_error, finished, err_info FROM message_records ORDER BY id');
      assert.equal(stored.length, 2);
      assert.equal(stored[0].role, 'user');
      assert.equal(stored[0].response_is_error, 1);
      assert.equal(stored[1].role, 'model');
      assert.equal(stored[1].is_error, 1);
      assert.equal(stored[1].finished, 0);
      assert.match(stored[1].err_info, /An internal error has occurred/);

      // The next prompt is answered, and the failed turn left the history.
      await app.send('hello again');
      const reply = await app.waitForFinishedReply(2);
      assert.match(reply, /I am the fake Gemini server/);
      const next = await requestFor('hello again');
      assert.equal(next.json.contents.length, 1, 'the failed exchange is not sent again');
      assert.equal((await app.sessionRows()).length, 1, 'still the one session');
    },
    { prepare },
  );
});
