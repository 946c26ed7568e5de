// A settings save that the store refuses is told: the sheet stays open with
// the edits and the error under the save button; saving again once the
// store works closes it and stores the edits.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { dbPath, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

/** Another process holding app.db under an exclusive lock until released. */
async function lockDatabase(home) {
  const child = spawn('sqlite3', [dbPath(home)], { stdio: ['pipe', 'ignore', 'pipe'] });
  child.stdin.write('BEGIN EXCLUSIVE;\n');
  const locked = async () => {
    try {
      await query(home, 'BEGIN IMMEDIATE; ROLLBACK;');
      return false;
    } catch {
      return true;
    }
  };
  await waitFor(locked, 'app.db locked by another process', 10000, 100);
  return async () => {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.stdin.end('ROLLBACK;\n.quit\n');
    await exited;
    await waitFor(async () => !(await locked()), 'app.db unlocked', 10000, 100);
  };
}

test('a failed settings save keeps the sheet open with the edits and tells why', async () => {
  const prepare = (home) => seed(home, settings());
  await withApp(
    '13-failed-settings-save',
    async (app, home) => {
      await (await app.find('button[aria-label="设置"]')).click();
      await app.dialog();
      const provider = await app.visible('[role="dialog"] [id$="-provider"]');
      await app.clearField(provider);
      await app.type(provider, 'kept provider');

      const unlock = await lockDatabase(home);
      try {
        await (await app.button('保存', { within: '[role="dialog"]' })).click();
        // The store waits for its lock for a while before it gives up.
        const alert = await app.visible('[role="dialog"] [role="alert"]', 30000);
        assert.match(await alert.getText(), /^未保存：.*locked/);
        await app.dialog();
        assert.equal(await app.js('return arguments[0].value', provider), 'kept provider', 'the edits are kept');
      } finally {
        await unlock();
      }
      assert.notEqual((await query(home, 'SELECT provider FROM configs'))[0]?.provider, 'kept provider');

      // Saved again with the store free: the sheet closes and the edit is stored.
      await (await app.button('保存', { within: '[role="dialog"]' })).click();
      await app.noDialog(20000);
      await waitFor(
        async () => (await query(home, 'SELECT provider FROM configs'))[0]?.provider === 'kept provider',
        'the stored provider',
        10000,
      );
    },
    { prepare },
  );
});
