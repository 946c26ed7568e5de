// Request settings reach the request: settings stored before the sheet's new
// switches send their temperature and top-p as before, with `store: false`;
// "the model's default" beside each slider leaves the value out, and "let
// Google store my requests" leaves `store` out. The switches are stored
// beside the config and read back when the sheet opens again.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { lastUserText, streamRequests } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

// What the fake server's log says of the one chat request for `needle`.
async function logged(needle) {
  const found = (await streamRequests()).filter((r) => lastUserText(r.json).includes(needle));
  assert.equal(found.length, 1, `one request for ${needle}`);
  const [r] = found;
  return { temperature: r.temperature, topP: r.topP, store: r.store, model: r.path.split('/').pop().split(':')[0] };
}

const checkbox = (app, css) => app.find(`[role="dialog"] button[role="checkbox"]${css}`);
const checked = async (el) => (await el.getAttribute('data-state')) === 'checked';
// The sheet scrolls: bring an element into view before clicking it.
// Clicks once the sheet has stopped moving: while it slides in, the driver
// may refuse the click or land it elsewhere.
async function press(app, el) {
  await app.js('arguments[0].scrollIntoView({ block: "center" })', el);
  await waitFor(
    async () => (await app.js('return document.getAnimations().filter((a) => a.playState === "running").length')) === 0,
    'the sheet to settle',
  );
  await el.click();
}

async function openSheet(app) {
  await (await app.find('button[aria-label="设置"]')).click();
  return app.dialog();
}

test('the sheet’s sampling switches and storage setting reach the request', async () => {
  const prepare = (home) => seed(home, settings({ defaultModel: 'gemini-3.8-flash', temprature: 0.7, topP: 0.95 }));
  await withApp(
    '33-request-settings',
    async (app, home) => {
      // Stored before the switches existed: values as before, never stored by Google.
      await app.send('[[echo]] before the switches');
      await app.waitForFinishedReply(1);
      assert.deepEqual(await logged('before the switches'), { temperature: 0.7, topP: 0.95, store: false, model: 'gemini-3.8-flash' });

      await openSheet(app);
      const temperatureDefault = await checkbox(app, '[id$="-temperature-default"]');
      const topPDefault = await checkbox(app, '[id$="-topp-default"]');
      const store = await checkbox(app, '[id$="-store"]');
      await waitFor(async () => !(await checked(temperatureDefault)) && !(await checked(topPDefault)), 'the switches off');
      assert.equal(await checked(store), false);
      await press(app, temperatureDefault);
      await press(app, topPDefault);
      await press(app, store);
      await waitFor(
        async () => (await checked(temperatureDefault)) && (await checked(topPDefault)) && (await checked(store)),
        'the switches on',
      );
      // The value fields rest while the model's default is chosen.
      assert.equal(await (await app.find('[role="dialog"] [id$="-temperature"]')).isEnabled(), false);
      // Civic integrity no longer applies.
      assert.match(await app.text('[data-testid="retired-CivicIntegrity"]'), /不再适用/);
      // A model that takes no temperature says so in the sheet.
      const modelTrigger = await app.find('[role="dialog"] button[role="combobox"][id$="-model"]');
      await waitFor(() => modelTrigger.isEnabled(), 'the model list to fill');
      await press(app, modelTrigger);
      const argon = await app.visible('[role="option"][data-model="gemini-4-argon"]');
      assert.match(await argon.getText(), /Gemini 4 Argon/);
      const banana = await app.find('[role="option"][data-model="gemini-nano-banana-2.1"] [data-testid="image-model"]');
      assert.equal(await banana.getText(), '图像');
      await argon.click();
      await waitFor(async () => (await app.findAll('[role="listbox"]')).length === 0, 'the model list to close');
      await waitFor(
        async () => /gemini-4-argon 不接受 temperature/.test(await app.text('[data-testid="temperature-refused"]')),
        'the note',
      );
      await app.js('arguments[0].scrollIntoView({ block: "start" })', await app.find('[role="dialog"] [id$="-temperature"]'));
      await app.shot('33-settings-sheet.png');
      await app.js('arguments[0].scrollIntoView({ block: "center" })', store);
      await app.shot('33-settings-privacy.png');
      await (await app.button('保存', { within: '[role="dialog"]' })).click();
      await app.noDialog();

      const rows = await waitFor(async () => {
        const r = await query(home, 'SELECT temperature_default, top_p_default, let_google_store FROM request_settings');
        return r.length ? r : null;
      }, 'the stored request settings');
      assert.deepEqual(rows, [{ temperature_default: 1, top_p_default: 1, let_google_store: 1 }]);
      // The config record keeps its values.
      const [config] = await query(home, 'SELECT temperature, default_model FROM configs');
      assert.ok(Math.abs(config.temperature - 0.7) < 1e-6, JSON.stringify(config));
      assert.equal(config.default_model, 'gemini-4-argon');

      // The panel keeps the model it had; the request leaves out what the switches say.
      await app.send('[[echo]] with the model defaults');
      await app.waitForFinishedReply(2);
      assert.deepEqual(await logged('with the model defaults'), { temperature: null, topP: null, store: null, model: 'gemini-3.8-flash' });

      // Reopened: the switches as stored. Storage off again and a temperature set.
      await openSheet(app);
      const again = {
        temperature: await checkbox(app, '[id$="-temperature-default"]'),
        store: await checkbox(app, '[id$="-store"]'),
      };
      await waitFor(async () => (await checked(again.temperature)) && (await checked(again.store)), 'the stored switches');
      await press(app, again.temperature);
      await press(app, again.store);
      await waitFor(async () => !(await checked(again.store)) && !(await checked(again.temperature)), 'storage and default off');
      await (await app.button('保存', { within: '[role="dialog"]' })).click();
      await app.noDialog();
      await waitFor(async () => {
        const [row] = await query(home, 'SELECT temperature_default, let_google_store FROM request_settings');
        return row?.let_google_store === 0 && row?.temperature_default === 0;
      }, 'storage and the temperature default off, stored');
      await app.send('[[echo]] private again');
      await app.waitForFinishedReply(3);
      assert.deepEqual(await logged('private again'), { temperature: 0.7, topP: null, store: false, model: 'gemini-3.8-flash' });
    },
    { prepare },
  );
});
