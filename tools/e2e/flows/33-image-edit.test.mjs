// Editing a generated image in conversation: an image model draws a picture,
// and a second prompt ("make the sky red") reaches it with that picture in
// the history as inline data with its thought signature; the fake's image
// model checks both and says so in its reply. The same after the session is
// reopened, the picture then read from the store. Then the thinking level
// beside the thinking toggle, for a model whose thinking can be set.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { requestFor } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const REPLY = '[data-testid=message-list] [data-role=model]';
const EDITED = /Edited: I received the earlier image \(\d+ bytes\) with its signature\./;

/** The generated images drawn in the replies: their natural widths, once loaded. */
const drawnImages = (app) =>
  app.js(`return [...document.querySelectorAll(arguments[0] + ' img')].map((i) => (i.complete ? i.naturalWidth : 0));`, REPLY);

/** What the fake received back of its earlier pictures with the request for `prompt`. */
async function imagesSentWith(prompt) {
  const request = await requestFor(prompt);
  assert.equal(JSON.stringify(request.json).includes('/datainsqlitedb/'), false, 'no local image link in the request');
  return request.inlineImages;
}

test('an image generated, then edited in a second prompt, in the running and the reopened conversation', async () => {
  const prepare = (home) => seed(home, settings({ defaultModel: 'gemini-nano-banana-2.1' }));
  await withApp(
    '33-image-edit',
    async (app, home) => {
      await waitFor(
        async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-nano-banana-2.1',
        'the image model in the panel',
      );
      // An image model offers no thinking level.
      assert.equal((await app.findAll('[data-testid=thinking-level]')).length, 0);

      await app.send('[[image_edit]] draw a house');
      assert.match(await app.waitForFinishedReply(1), /Here is your picture\./);
      await waitFor(async () => (await drawnImages(app)).join() === '16', 'the picture drawn');
      const first = await requestFor('draw a house');
      assert.deepEqual([...first.json.generationConfig.responseModalities].sort(), ['IMAGE', 'TEXT']);
      await app.shot('33-image-drawn.png');

      await app.send('[[image_edit]] make the sky red');
      assert.match(await app.waitForFinishedReply(2), EDITED);
      await waitFor(async () => (await drawnImages(app)).join() === '16,17', 'both pictures drawn');
      const back = await imagesSentWith('make the sky red');
      assert.equal(back.length, 1);
      assert.equal(back[0].role, 'model');
      assert.equal(back[0].mimeType, 'image/png');
      assert.notEqual(back[0].thoughtSignature, '');
      await app.shot('33-image-edited.png');

      // The signatures are stored with the replies (beside the records).
      const rows = await query(home, 'SELECT parts FROM reply_parts ORDER BY id');
      assert.equal(rows.length, 2);
      assert.ok(rows.every((r) => JSON.parse(r.parts).some((p) => p.inlineData && p.thoughtSignature)));

      // Reopened: another session first, then this one from the sidebar.
      const [session] = (await app.sessionRows()).filter((r) => r.current).map((r) => r.uuid);
      assert.ok(session, 'the conversation is in the sidebar');
      await (await app.find('button[aria-label="New session"]')).click();
      await waitFor(async () => (await app.findAll(REPLY)).length === 0, 'the new empty session');
      await app.openSession(session);
      await app.waitForFinishedReply(2);
      await app.send('[[image_edit]] now add a moon');
      assert.match(await app.waitForFinishedReply(3), EDITED);
      const again = await imagesSentWith('now add a moon');
      assert.equal(again.length, 2, 'both earlier pictures, read from the store');
      assert.ok(again.every((i) => i.thoughtSignature !== ''));
      await waitFor(async () => (await drawnImages(app)).join() === '16,17,18', 'three pictures drawn');
      await app.shot('33-image-edited-after-reopen.png');

      // A 2.5 model: the levels it takes, the one chosen sent as a budget.
      await (await app.find('[data-testid=chat-header] [aria-label="模型"]')).click();
      await (await app.button('gemini-2.5-flash', { role: 'menuitemradio' })).click();
      await waitFor(async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-2.5-flash', 'the panel to switch model');
      await waitFor(async () => (await app.findAll('[role="menu"]')).length === 0, 'the model menu to close');
      const levels = await app.visible('[data-testid=thinking-level]');
      assert.deepEqual(await app.js('return [...arguments[0].options].map((o) => o.value + ":" + o.text)', levels), [
        'default:默认思考',
        'minimal:最少思考',
        'low:低度思考',
        'medium:中度思考',
        'high:高度思考',
      ]);
      await app.js('arguments[0].value = "high"; arguments[0].dispatchEvent(new Event("change", { bubbles: true }));', levels);
      await app.send('think hard about it');
      await app.waitForFinishedReply(4);
      assert.deepEqual((await requestFor('think hard about it')).thinkingConfig, { thinkingBudget: 24576 });
      await app.shot('33-thinking-level.png');
    },
    { prepare },
  );
});
