// Tools and settings reach the request: the search and code-execution
// toggles exclude each other and put their tool in the request; a changed
// temperature and safety threshold, once saved, are in the next request.
import assert from 'node:assert/strict';
import test from 'node:test';
import { Key, waitFor } from '../lib/app.mjs';
import { requestFor } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const toggles = (app) =>
  app.js(`
  const b = (l) => document.querySelector('button[aria-label="' + l + '"]');
  return { search: b('Google Search').getAttribute('aria-pressed'), searchDisabled: b('Google Search').disabled,
           code: b('Code Execution').getAttribute('aria-pressed'), codeDisabled: b('Code Execution').disabled };`);

test('tools and settings reach the request', async () => {
  const prepare = (home) => seed(home, settings());
  await withApp(
    '08-tools-settings',
    async (app, home) => {
      const search = await app.find('button[aria-label="Google Search"]');
      const code = await app.find('button[aria-label="Code Execution"]');

      await search.click();
      assert.deepEqual(await toggles(app), { search: 'true', searchDisabled: false, code: 'false', codeDisabled: true });
      await app.send('[[echo]] with search');
      await app.waitForFinishedReply(1);
      assert.deepEqual((await requestFor('with search')).json.tools, [{ googleSearch: {} }]);

      await search.click();
      await code.click();
      assert.deepEqual(await toggles(app), { search: 'false', searchDisabled: true, code: 'true', codeDisabled: false });
      await app.send('[[echo]] with code');
      await app.waitForFinishedReply(2);
      assert.deepEqual((await requestFor('with code')).json.tools, [{ codeExecution: {} }]);
      await code.click();

      // Settings: temperature 1.3, harassment threshold three steps up (block few).
      await (await app.find('button[aria-label="设置"]')).click();
      await app.dialog();
      const temperature = await app.visible('[role="dialog"] [id$="-temperature"]');
      await app.clearField(temperature);
      await app.type(temperature, '1.3');
      const harassment = await app.find('[role="dialog"] [aria-label="骚扰内容"] [role="slider"]');
      await harassment.sendKeys(Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_RIGHT);
      await waitFor(async () => (await app.text('[data-testid="threshold-Harassment"]')) === '阻止少数', 'the threshold label');
      await (await app.button('保存', { within: '[role="dialog"]' })).click();
      await app.noDialog();
      let stored;
      await waitFor(
        async () => {
          stored = (await query(home, 'SELECT temperature, harassment FROM configs'))[0];
          // The store keeps the temperature in single precision.
          return Math.abs(stored?.temperature - 1.3) < 1e-6 && stored?.harassment === 3;
        },
        'the stored settings',
        5000,
      ).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(stored)}`);
      });

      await app.send('[[echo]] after saving');
      await app.waitForFinishedReply(3);
      const sent = (await requestFor('after saving')).json;
      assert.equal(sent.generationConfig.temperature, 1.3);
      const harassmentSetting = sent.safetySettings.find((s) => s.category === 'HARM_CATEGORY_HARASSMENT');
      assert.deepEqual(harassmentSetting, { category: 'HARM_CATEGORY_HARASSMENT', threshold: 'BLOCK_ONLY_HIGH' });
      assert.ok(!sent.tools || sent.tools.length === 0, `no tools after both were switched off: ${JSON.stringify(sent.tools)}`);
    },
    { prepare },
  );
});
