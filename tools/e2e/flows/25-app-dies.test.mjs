// An app that dies under a flow fails the flow's waits and scripts at once,
// naming the app, instead of running into their timeouts or a driver that no
// longer answers. The app is killed with SIGKILL, as the kernel's OOM killer
// would end it (a SIGSEGV sent from outside is taken by JavaScriptCore's own
// handler and does not end the process).
import assert from 'node:assert/strict';
import test from 'node:test';
import { processEnded, waitFor } from '../lib/app.mjs';
import { seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

test('a flow whose app dies fails at once, saying so', async () => {
  await withApp(
    '25-app-dies',
    async (app) => {
      assert.ok(app.pid, 'the app process is watched');
      const died = { message: `the app 25-app-dies (pid ${app.pid}) died` };
      // A wait that would otherwise last a minute.
      const waiting = waitFor(() => false, 'something that never comes', 60000);
      process.kill(app.pid, 'SIGKILL');
      await assert.rejects(waiting, died);
      assert.ok(processEnded(app.pid));
      await assert.rejects(app.js('return 1'), died);
    },
    { prepare: (home) => seed(home, settings()) },
  );
});
