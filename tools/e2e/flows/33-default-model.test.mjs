// The default model of today: a first start with only the key typed (saved
// before any model list has arrived) is answered by Google's alias for the
// current Flash model, and the reply names the model that answered on hover.
// A stored model that the API no longer serves is told in the reply with a
// switch to the default model; the stored setting changes only with that click.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { FAKE_KEY } from '../lib/env.mjs';
import { streamRequests } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const REPLY = '[data-testid=message-list] [data-role=model]';
const storedDefault = async (home) => (await query(home, 'SELECT default_model FROM configs'))[0]?.default_model;

test('a first start with only a key typed gets a reply from the default model', async () => {
  await withApp('33-default-model-first-start', async (app, home) => {
    await app.dialog();
    const model = await app.text('[role="dialog"] button[role="combobox"]');
    assert.equal(model, 'gemini-flash-latest');
    const key = await app.visible('[role="dialog"] [id$="-apikey"]');
    await app.type(key, FAKE_KEY);
    await app.shot('33-first-start-default-model.png');
    // Saved at once: the model list has not been asked for.
    await (await app.button('保存', { within: '[role="dialog"]' })).click();
    await app.noDialog();
    await waitFor(async () => (await storedDefault(home)) === 'gemini-flash-latest', 'the stored default model');
    await waitFor(async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-flash-latest', 'the panel to show the model');

    await app.send('hello');
    const reply = await app.waitForFinishedReply(1);
    assert.match(reply, /I am the fake Gemini server/);
    const asked = (await streamRequests()).map((r) => r.path);
    assert.deepEqual(asked, ['/v1beta/models/gemini-flash-latest:streamGenerateContent']);

    // The model that answered, named on hover under the reply and stored.
    const tag = await app.find(`${REPLY} [data-testid=model-version]`);
    assert.equal(await tag.getAttribute('data-model'), 'gemini-3.8-flash');
    await app.xHover(tag);
    const tip = await waitFor(
      () =>
        app.js(`return [...document.querySelectorAll('[role=tooltip]')].map((t) => t.innerText).find((t) => t.includes('回答')) ?? null`),
      'the answering model on hover',
    );
    assert.equal(tip, '由 gemini-3.8-flash 回答');
    await app.shot('33-answered-by-on-hover.png');
    assert.deepEqual(await query(home, 'SELECT model_version FROM reply_model_versions'), [{ model_version: 'gemini-3.8-flash' }]);

    // The finish message beside the "reply ended" notice, the citations with
    // their licence, and every code part with its outcome.
    await app.send('[[cited reason=RECITATION]] a pangram');
    await app.waitForFinishedReply(2);
    const cited = await app.js(
      `const r = [...document.querySelectorAll(arguments[0])].pop();
       return { notice: r.querySelector('[data-testid=reply-notice]')?.innerText,
         citations: [...r.querySelectorAll('[data-testid=citations] li')].map((li) => li.innerText) };`,
      REPLY,
    );
    assert.match(cited.notice, /RECITATION\s*— The reply ended with reason RECITATION\./);
    assert.deepEqual(cited.citations, ['https://example.com/pangrams(许可：CC-BY-4.0)', 'https://example.com/typing']);
    await app.shot('33-citations-finish-message.png');
    await app.send('[[code_many]] run twice');
    const code = await app.waitForFinishedReply(3);
    assert.match(code, /print\(1 \+ 1\)[\s\S]*2[\s\S]*print\(1 \/ 0\)[\s\S]*ZeroDivisionError[\s\S]*OUTCOME_FAILED/);
    await app.shot('33-code-parts.png');
  });
});

test('a stored model that is no longer served is told and switched with one click', async () => {
  const prepare = (home) => seed(home, settings({ defaultModel: 'gemini-2.0-flash' }));
  await withApp(
    '33-default-model-retired',
    async (app, home) => {
      await waitFor(async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-2.0-flash', 'the stored model');
      await app.send('hello');
      await app.waitForFinishedReply(1);
      const notice = await app.visible(`${REPLY} [data-testid=model-unavailable]`);
      assert.match(await notice.getText(), /gemini-2\.0-flash 已不再可用/);
      await app.shot('33-retired-model-told.png');
      // Nothing is changed until the user chooses.
      assert.equal(await storedDefault(home), 'gemini-2.0-flash');

      await (await app.button('切换到 gemini-flash-latest', { within: REPLY })).click();
      await waitFor(async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-flash-latest', 'the panel to switch');
      await waitFor(async () => (await storedDefault(home)) === 'gemini-flash-latest', 'the stored default to follow');

      await app.send('hello again');
      const reply = await app.waitForFinishedReply(2);
      assert.match(reply, /I am the fake Gemini server/);
      const asked = (await streamRequests()).map((r) => r.path);
      assert.deepEqual(asked, [
        '/v1beta/models/gemini-2.0-flash:streamGenerateContent',
        '/v1beta/models/gemini-flash-latest:streamGenerateContent',
      ]);
      await app.shot('33-retired-model-switched.png');
    },
    { prepare },
  );
});
