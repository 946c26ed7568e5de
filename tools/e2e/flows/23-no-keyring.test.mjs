// A desktop without a keyring: the window runs on a session bus where no
// Secret Service can be found or started. The stored settings cannot be read,
// and the settings sheet says so at start-up, naming what provides a
// keyring; a save is refused with the same explanation, the typed settings
// stay on screen, and the typed key is written nowhere. A first start, with
// nothing stored, says so as well before anything is typed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { ROOT } from '../lib/env.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const MISSING =
  '未找到密钥环服务，因此无法保存或读取 API 密钥。请安装并启动提供 Secret Service 的程序：GNOME Keyring、KWallet，或启用了 Secret Service 集成的 KeePassXC。';
const TYPED_KEY = 'AIza-typed-without-keyring';

/** A private session bus on which nothing can be activated. */
async function busWithoutKeyring() {
  const config = path.join(ROOT, 'scripts', 'bus-without-keyring.conf');
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const address = await waitFor(() => out.includes('\n') && out.split('\n')[0], 'the private bus address', 10000);
  return {
    address,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Whether any regular file under `dir` holds `text`. */
function anyFileHolds(dir, text) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory() && anyFileHolds(full, text)) return true;
    if (entry.isFile() && fs.readFileSync(full).includes(text)) return true;
  }
  return false;
}

test('without a keyring the sheet says so at start-up and on save, and keeps the typed settings', async () => {
  // Stored with the test session's keyring; the window then starts without one.
  const prepare = (home) => seed(home, settings({ provider: 'Stored Inc' }));
  const bus = await busWithoutKeyring();
  try {
    await withApp(
      '23-no-keyring',
      async (app, home) => {
        await app.dialog();
        const notice = await app.visible('[role="dialog"] [data-testid="keyring-error"]', 20000);
        assert.equal(await notice.getText(), MISSING);
        await app.shot('23-no-keyring-start.png');

        const provider = await app.visible('[role="dialog"] [id$="-provider"]');
        const apikey = await app.visible('[role="dialog"] [id$="-apikey"]');
        await app.type(provider, 'Typed Inc');
        await app.type(apikey, TYPED_KEY);
        await (await app.button('保存', { within: '[role="dialog"]' })).click();

        const refused = await waitFor(
          async () => {
            const el = (await app.findAll('[role="dialog"] [data-testid="save-error"]'))[0];
            return el ? el.getText() : null;
          },
          'the refused save',
          20000,
        );
        assert.equal(refused, `未保存：${MISSING}`);
        await app.dialog();
        assert.equal(await app.js('return arguments[0].value', provider), 'Typed Inc', 'the typed provider is kept');
        assert.equal(await app.js('return arguments[0].value', apikey), TYPED_KEY, 'the typed key is kept');

        const rows = await query(home, 'SELECT provider, apikey FROM configs');
        assert.deepEqual(rows, [{ provider: 'Stored Inc', apikey: '' }], 'nothing of the refused save is stored');
        assert.equal(anyFileHolds(home, TYPED_KEY), false, 'the typed key is in no file');
      },
      { prepare, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } },
    );
  } finally {
    await bus.stop();
  }
});

test('a first start without a keyring says so before anything is saved', async () => {
  const bus = await busWithoutKeyring();
  try {
    await withApp(
      '23-no-keyring-first-start',
      async (app, home) => {
        await app.dialog();
        const notice = await app.visible('[role="dialog"] [data-testid="keyring-error"]', 20000);
        assert.equal(await notice.getText(), MISSING);
        assert.equal((await app.findAll('[role="dialog"] [data-testid="save-error"]')).length, 0, 'no save was tried');
        assert.equal((await app.findAll('[role="dialog"] [id$="-apikey"]')).length, 1);
        assert.equal(await app.js(`return document.querySelector('[role="dialog"] [id$="-apikey"]').value`), '', 'nothing typed');
        await app.shot('23-no-keyring-first-start.png');
        assert.deepEqual(await query(home, 'SELECT uuid FROM configs'), [], 'no settings stored');
      },
      { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } },
    );
  } finally {
    await bus.stop();
  }
});
