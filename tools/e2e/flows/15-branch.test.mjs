// Branching in the real window: "branch from here" under the second reply
// opens a new session holding the first two exchanges, titled with the branch
// suffix, listed beside the original, which stays whole in app.db.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { makeHome, query, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

test('branch a conversation from its second reply', async () => {
  const home = makeHome('15-branch');
  try {
    await seed(home, settings());
    await withApp(
      '15-branch',
      async (app) => {
        for (const [i, prompt] of ['one', 'two', 'three'].entries()) {
          await app.send(prompt);
          await app.waitForFinishedReply(i + 1, 30000);
        }
        const branchButtons = () => app.findAll('[data-testid=message-list] [data-role=model] button[aria-label="从此处分支"]');
        await waitFor(async () => (await branchButtons()).length === 3, 'a branch button under every reply', 20000);
        await (await branchButtons())[1].click();

        // The branch is open with the first two exchanges and listed by its title.
        await waitFor(
          async () => {
            const m = await app.messages();
            return m.length === 4 && /two/.test(m[2].text) ? m : null;
          },
          'the branch with four entries',
          20000,
        );
        await waitFor(
          async () => {
            const names = (await app.sessionRows()).map((r) => r.name);
            return names.length === 2 && names.includes('未命名会话（分支）') ? names : null;
          },
          'both sessions in the sidebar',
          20000,
        );
        await app.shot('15-branch.png');
      },
      { home },
    );

    const sessions = await query(home, 'SELECT uuid, session_name FROM sessions ORDER BY id');
    assert.equal(sessions.length, 2, JSON.stringify(sessions));
    assert.equal(sessions[1].session_name, '未命名会话（分支）');
    const counts = await query(home, 'SELECT uuid, COUNT(*) AS n FROM message_records GROUP BY uuid');
    const byUuid = Object.fromEntries(counts.map((r) => [r.uuid, r.n]));
    assert.equal(byUuid[sessions[0].uuid], 6, 'the original is whole');
    assert.equal(byUuid[sessions[1].uuid], 4, 'the branch holds two exchanges');
    const shared = await query(
      home,
      `SELECT COUNT(*) AS n FROM message_records a JOIN message_records b ON a.msg_uuid = b.msg_uuid AND a.uuid <> b.uuid`,
    );
    assert.equal(shared[0].n, 0, 'the copies have message ids of their own');
  } finally {
    removeHome(home);
  }
});
