// Starting with stored settings: no sheet, the window shown, the stored model
// in the chat panel, the stored sessions in the sidebar.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { requests } from '../lib/fake.mjs';
import { todayTimes } from '../lib/clock.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { waitForWindow } from '../lib/x11.mjs';

test('start with stored settings: window, model and sessions shown', async () => {
  const prepare = async (home) => {
    const ids = await seed(home, settings({ defaultModel: 'gemini-2.5-pro' }), [['first question'], ['second question']]);
    // Both earlier today, whatever the hour: the older one named.
    const [older, newer] = todayTimes(2);
    await query(home, `UPDATE sessions SET session_name = 'Trip ideas', update_time = ${older} WHERE uuid = ${lit(ids[0])}`);
    await query(home, `UPDATE sessions SET update_time = ${newer} WHERE uuid = ${lit(ids[1])}`);
  };
  await withApp(
    '02-stored-settings',
    async (app) => {
      await waitForWindow('Kestrel', { visible: true });
      assert.equal((await app.findAll('[role="dialog"][data-state="open"]')).length, 0, 'no settings sheet');

      await waitFor(async () => (await app.text('[data-testid=model-box]')) === '模型: gemini-2.5-pro', 'the stored model in the panel');

      const rows = await waitFor(async () => {
        const r = await app.sessionRows();
        return r.length === 2 ? r : null;
      }, 'two sessions in the sidebar');
      // Newest first: the unnamed second session, then the named first one.
      assert.deepEqual(
        rows.map((r) => r.name),
        ['未命名会话', 'Trip ideas'],
      );
      assert.ok(
        rows.every((r) => !r.current),
        'no session highlighted at start',
      );
      assert.deepEqual(await app.sidebarLines(), ['group:今天', 'row:未命名会话', 'row:Trip ideas']);

      // The model list was asked for with the stored key.
      await waitFor(
        async () => (await requests()).some((r) => r.path === '/v1beta/models' && r.apiKeyMatches),
        'ListModels with the stored key',
      );
    },
    { prepare },
  );
});
