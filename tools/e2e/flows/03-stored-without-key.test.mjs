// Stored settings without an API key: Init fails, so the sheet opens with
// the stored values (not in first-start mode) and the window is shown about
// 3.3 s later.
import assert from 'node:assert/strict';
import test from 'node:test';
import { seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { sheetToWindowDelay } from '../lib/timing.mjs';

test('stored settings without a key: sheet opens, window shown about 3.3 s later', async () => {
  const prepare = (home) => seed(home, settings({ apikey: '', provider: 'Keyless Inc', temprature: 1.1 }));
  await withApp(
    '03-stored-without-key',
    async (app) => {
      await app.dialog();
      const form = await app.js(`
      const d = document.querySelector('[role="dialog"][data-state="open"]');
      return { provider: d.querySelector('[id$="-provider"]').value, apikey: d.querySelector('[id$="-apikey"]').value,
               temperature: d.querySelector('[id$="-temperature"]').value,
               buttons: [...d.querySelectorAll('button')].map((b) => b.innerText.trim()).filter(Boolean) };`);
      assert.equal(form.provider, 'Keyless Inc');
      assert.equal(form.apikey, '');
      assert.equal(form.temperature, '1.1');
      assert.ok(form.buttons.includes('取消'), 'not first-start mode: cancel is offered');
      assert.equal(await app.text('[role="dialog"] h2'), '设置');

      const delay = await sheetToWindowDelay(app);
      // Seen at least a second after the sheet was seen, and not later than 3.3 s after.
      const about3300 = delay.upper >= 3300 && delay.lower >= 1000 && delay.lower <= 3800;
      assert.ok(about3300, `window shown ${delay.lower}..${delay.upper} ms after the sheet (expected about 3300)`);
    },
    { prepare },
  );
});
