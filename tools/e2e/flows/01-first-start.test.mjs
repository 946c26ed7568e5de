// A new user's first start: the settings sheet in first-start mode with its
// defaults, the window shown about 300 ms after it, the model list filled
// when the key field loses focus, saving, and the engine ready to chat.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { FAKE_KEY } from '../lib/env.mjs';
import { requests } from '../lib/fake.mjs';
import { query } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { sheetToWindowDelay } from '../lib/timing.mjs';

test('first start: settings sheet, key, model list, save, chat', async () => {
  await withApp('01-first-start', async (app, home) => {
    await app.dialog();
    assert.equal(await app.text('[role="dialog"] h2'), '设置');

    // The defaults of a first start, and no cancel button.
    const form = await app.js(`
      const d = document.querySelector('[role="dialog"][data-state="open"]');
      const val = (s) => d.querySelector(s)?.value;
      const state = (s) => d.querySelector(s)?.getAttribute('data-state');
      const triggers = [...d.querySelectorAll('button[role="combobox"]')];
      return {
        provider: val('[id$="-provider"]'), apikey: val('[id$="-apikey"]'), endpoint: val('[id$="-endpoint"]'),
        instruction: val('[id$="-instruction"]'), temperature: val('[id$="-temperature"]'), topP: val('[id$="-topp"]'),
        maxOut: val('[id$="-maxout"]'),
        model: triggers[0]?.innerText.trim(), modelDisabled: triggers[0]?.disabled,
        after: triggers[1]?.innerText.trim(),
        load1: state('[id$="-load-1"]'), newDefault: state('[id$="-new-true"]'), autoTitle: state('[id$="-autotitle"]'),
        thresholds: ['Harassment', 'HateSpeech', 'SexuallyExplicit', 'Dangerous', 'CivicIntegrity']
          .map((c) => d.querySelector('[data-testid="threshold-' + c + '"]')?.innerText.trim()),
        buttons: [...d.querySelectorAll('button')].map((b) => b.innerText.trim()).filter(Boolean),
      };`);
    assert.deepEqual(
      { ...form, buttons: undefined },
      {
        provider: '',
        apikey: '',
        endpoint: '',
        instruction: '',
        temperature: '0.7',
        topP: '0.95',
        maxOut: '65536',
        model: 'gemini-flash-latest',
        modelDisabled: true,
        after: '2',
        load1: 'checked',
        newDefault: 'checked',
        autoTitle: 'checked',
        thresholds: ['默认模型', '默认模型', '默认模型', '默认模型', '阻止大多数'],
        buttons: undefined,
      },
    );
    assert.ok(form.buttons.includes('保存'), `buttons: ${form.buttons}`);
    assert.ok(!form.buttons.includes('取消'), 'no cancel button in first-start mode');
    const save = await app.button('保存', { within: '[role="dialog"]' });
    assert.equal(await save.isEnabled(), false, 'save is disabled while the key is empty');
    await app.shot('01-first-start-settings.png');

    // The window comes about 300 ms after the sheet.
    const delay = await sheetToWindowDelay(app);
    const about300 = delay.upper >= 300 && delay.lower <= 800;
    assert.ok(about300, `window shown ${delay.lower}..${delay.upper} ms after the sheet (expected about 300)`);

    // Type the key, leave the field: the model list fills.
    const key = await app.visible('[role="dialog"] [id$="-apikey"]');
    await app.type(key, FAKE_KEY);
    await (await app.find('[role="dialog"] [id$="-provider"]')).click();
    const modelTrigger = await app.find('[role="dialog"] button[role="combobox"]');
    await waitFor(() => modelTrigger.isEnabled(), 'the model list to fill');
    await modelTrigger.click();
    const options = await waitFor(async () => {
      // Each option shows the model's id with its name beside it.
      const texts = await app.js('return [...document.querySelectorAll(\'[role="option"]\')].map((o) => o.getAttribute("data-model"))');
      return texts.length ? texts : null;
    }, 'the model options');
    assert.ok(options.includes('gemini-2.5-flash') && options.includes('gemini-2.5-pro'), `options: ${options}`);
    assert.ok(!options.some((o) => /-tts|-live|embedding/.test(o)), `only chat models: ${options}`);
    await (await app.find('[role="option"][data-model="gemini-2.5-flash"]')).click();
    await waitFor(async () => (await app.text('[role="dialog"] button[role="combobox"]')).includes('gemini-2.5-flash'), 'the chosen model');
    await waitFor(async () => (await app.findAll('[role="listbox"]')).length === 0, 'the model list to close');

    const listed = (await requests()).filter((r) => r.method === 'GET' && r.path === '/v1beta/models');
    assert.ok(
      listed.length > 0 && listed.every((r) => r.apiKeyMatches),
      `ListModels reached the fake server with the key: ${JSON.stringify(listed.map((r) => [r.query, r.apiKeyPresent, r.apiKeyMatches]))}`,
    );

    await (await app.button('保存', { within: '[role="dialog"]' })).click();
    await app.noDialog();

    // Stored: the settings row, without the key (it lives in the keyring).
    const rows = await waitFor(async () => {
      const r = await query(
        home,
        'SELECT apikey, default_model, temperature, gen_session_name, gen_session_after, civic_integrity FROM configs',
      );
      return r.length ? r : null;
    }, 'the stored settings');
    assert.equal(rows.length, 1);
    assert.equal(rows[0].default_model, 'gemini-2.5-flash');
    assert.equal(rows[0].civic_integrity, 5);
    assert.equal(rows[0].gen_session_after, 2);
    assert.notEqual(rows[0].apikey, FAKE_KEY, 'the key is not stored in the database');

    // The engine is re-initialised: the chat panel shows the model and lists the models.
    const modelMenu = await app.find('[data-testid=chat-header] [aria-label="模型"]');
    await waitFor(async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-2.5-flash', 'the panel to show the model');
    await modelMenu.click();
    const items = await waitFor(async () => {
      const t = await app.js('return [...document.querySelectorAll(\'[role="menuitemradio"]\')].map((o) => o.innerText.trim())');
      return t.length ? t : null;
    }, 'the panel model menu');
    assert.ok(items.includes('gemini-3.8-flash') && items.includes('gemini-2.5-pro'), `menu: ${items}`);
    // Choosing another model there switches the panel to it.
    await (await app.button('gemini-3.8-flash', { role: 'menuitemradio' })).click();
    await waitFor(async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-3.8-flash', 'the panel to switch model');
    await waitFor(async () => (await app.findAll('[role="menu"]')).length === 0, 'the model menu to close');

    // And a prompt gets its answer.
    await app.send('hello');
    const reply = await app.waitForFinishedReply(1);
    assert.match(reply, /I am the fake Gemini server/);
  });
});
