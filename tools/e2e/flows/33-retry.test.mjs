// Errors today's users meet, in the window: an overloaded server (503) is
// asked again with a "retrying (n/3)" note and the reply is drawn; Stop ends
// a wait; a quota refusal shows the API's text, the delay and a retry
// button; an error that repeats the API key shows and stores "<api key>".
import assert from 'node:assert/strict';
import test from 'node:test';
import { FAKE_KEY } from '../lib/env.mjs';
import { streamRequests } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const REPLY = '[data-testid=message-list] [data-role=model]';
const lastReplyHas = (app, css) =>
  app.js(`const r = [...document.querySelectorAll(arguments[0])].pop(); return !!(r && r.querySelector(arguments[1]));`, REPLY, css);
const requestsWith = async (needle) => (await streamRequests()).filter((r) => JSON.stringify(r.json).includes(needle)).length;

test('503 bursts are retried and drawn, Stop ends a wait, quota and key errors are shown safely', async () => {
  const prepare = (home) => seed(home, settings());
  await withApp(
    '33-retry',
    async (app, home) => {
      // Two 503s, then the reply: the note counts the tries.
      await app.send('[[burst n=2 id=e2e-a]] hello');
      const note = await app.visible(`${REPLY} [data-testid=reply-retrying]`, 10000);
      assert.match(await note.getText(), /^正在重试（[12]\/3）$/);
      await app.shot('33-retrying-note.png');
      const reply = await app.waitForFinishedReply(1, 30000);
      assert.match(reply, /I am the fake Gemini server/);
      assert.equal(await lastReplyHas(app, '[data-testid=reply-retrying]'), false, 'the note is gone with the reply');
      assert.equal(await requestsWith('[[burst n=2 id=e2e-a]]'), 3);
      await app.shot('33-retried-reply.png');

      // Stop during a wait ends the exchange there.
      await app.send('[[burst n=9 id=e2e-b]] stop me');
      await app.visible(`${REPLY} [data-testid=reply-retrying]`, 10000);
      await (await app.visible('[data-testid=stop-button]')).click();
      await app.waitForFinishedReply(2, 10000);
      assert.equal(await requestsWith('[[burst n=9 id=e2e-b]]'), 1);
      assert.equal(await lastReplyHas(app, '[data-testid=reply-stopped]'), true, 'the reply is marked stopped');

      // A quota refusal: the API's text, the delay, and a retry that sends the prompt again.
      await app.send('[[quota delay=3s]] too many');
      await app.waitForFinishedReply(3);
      const quota = await app.visible(`${REPLY} [data-testid=quota-notice]`);
      assert.match(await quota.getText(), /You exceeded your current quota/);
      assert.match(await quota.getText(), /3 秒后可重试/);
      await app.shot('33-quota-notice.png');
      await (await app.button('重试', { within: '[data-testid=quota-notice]' })).click();
      await app.waitForFinishedReply(4);
      assert.equal(await requestsWith('[[quota delay=3s]] too many'), 2);

      // An error that repeats the key: neither shown nor stored.
      await app.send('[[key_echo]] bad key');
      await app.waitForFinishedReply(5);
      const page = await app.js('return document.body.innerText');
      assert.ok(!page.includes(FAKE_KEY), 'the key is not on the page');
      assert.match(page, /Invalid API key: <api key>/);
      const stored = await query(home, "SELECT err_info FROM message_records WHERE err_info LIKE '%Invalid API key%'");
      assert.equal(stored.length, 1);
      assert.ok(!stored[0].err_info.includes(FAKE_KEY), 'the key is not stored');
      await app.shot('33-key-left-out.png');
    },
    { prepare },
  );
});
