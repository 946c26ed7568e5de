// Sessions: the sidebar's date groups, reopening a stored session (history
// drawn, scrolled to the bottom), renaming one, deleting another, deleting the
// one on view (a new empty session follows) and searching by name.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { noonOf, todayTimes } from '../lib/clock.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

function monthsLabel(daysBack) {
  const now = new Date();
  const then = new Date(noonOf(daysBack) * 1000);
  const months = (now.getFullYear() - then.getFullYear()) * 12 + now.getMonth() - then.getMonth();
  return (months > 0 ? String(months) : '') + '月前';
}

async function rowNamed(app, name) {
  return waitFor(async () => {
    const i = (await app.sessionRows()).findIndex((r) => r.name === name);
    return i >= 0 ? (await app.findAll('[data-testid=session-row]'))[i] : null;
  }, `the row "${name}"`);
}

async function openMenu(app, name) {
  await app.xClick(await rowNamed(app, name), 3);
  return app.visible('[data-testid=session-menu]');
}

test('sessions: date groups, reopen, rename, delete, search', async () => {
  let ids;
  const prepare = async (home) => {
    ids = await seed(home, settings(), [
      ['alpha question'],
      ['beta question'],
      ['[[markdown]] gamma one', '[[markdown]] gamma two', '[[code]] gamma three'],
      ['delta question'],
    ]);
    // Each in the local day its group names, whatever the hour.
    const named = [
      ['Alpha notes', todayTimes(1)[0]],
      ['Beta plan', noonOf(1)],
      ['Gamma trip', noonOf(5)],
      ['Delta archive', noonOf(40)],
    ];
    for (let i = 0; i < 4; i++) {
      await query(home, `UPDATE sessions SET session_name = ${lit(named[i][0])}, update_time = ${named[i][1]} WHERE uuid = ${lit(ids[i])}`);
    }
  };
  await withApp(
    '07-sessions',
    async (app, home) => {
      // Date groups, newest first.
      const lines = await waitFor(async () => {
        const l = await app.sidebarLines();
        return l.length === 8 ? l : null;
      }, 'four sessions in four groups');
      assert.deepEqual(lines, [
        'group:今天',
        'row:Alpha notes',
        'group:昨天',
        'row:Beta plan',
        'group:5天前',
        'row:Gamma trip',
        `group:${monthsLabel(40)}`,
        'row:Delta archive',
      ]);
      await app.shot('07-sidebar-date-groups.png');

      // Reopen Gamma: its history is drawn and scrolled to the bottom.
      await (await rowNamed(app, 'Gamma trip')).click();
      await waitFor(async () => (await app.messages()).length === 6, 'the six stored messages');
      const msgs = await app.messages();
      assert.deepEqual(
        msgs.map((m) => m.role),
        ['user', 'model', 'user', 'model', 'user', 'model'],
      );
      assert.match(msgs[0].text, /gamma one/);
      assert.match(msgs[5].text, /The sum is 45/);
      await waitFor(async () => (await app.sessionRows()).find((r) => r.current)?.name === 'Gamma trip', 'Gamma highlighted');
      await waitFor(
        () =>
          app.js(`
      const b = document.querySelector('[data-testid=message-list]');
      return b.scrollTop > 0 && b.scrollTop + b.clientHeight >= b.scrollHeight - 4;`),
        'the list scrolled to the bottom',
        5000,
      );

      // Rename it through the session menu.
      await openMenu(app, 'Gamma trip');
      await app.shot('07-session-menu.png');
      await (await app.button('重命名', { within: '[data-testid=session-menu]' })).click();
      await app.dialog();
      assert.equal(await app.text('[role="dialog"] h2'), '重命名 Gamma trip');
      await app.type(await app.find('[role="dialog"] input'), 'renamed trip');
      // While the dialog fades out, a pointer already reaches the sidebar
      // under it, not the fading overlay.
      assert.deepEqual(await app.hitWhileClosing('确定', '[data-testid=session-row]'), { closing: true, reaches: true });
      await app.noDialog();
      await rowNamed(app, 'renamed trip');
      assert.deepEqual(await query(home, `SELECT session_name FROM sessions WHERE uuid = ${lit(ids[2])}`), [
        { session_name: 'renamed trip' },
      ]);

      // Delete another session: the conversation on view stays.
      await openMenu(app, 'Beta plan');
      await (await app.button('删除会话', { within: '[data-testid=session-menu]' })).click();
      await app.dialog();
      await app.visible('[data-testid=delete-question]');
      assert.equal(await app.text('[data-testid=delete-question]'), '会话 Beta plan 删除后将不可恢复，请确认是否删除');
      await app.shot('07-delete-dialog.png');
      await (await app.button('删除', { within: '[role="dialog"]' })).click();
      await app.noDialog();
      await waitFor(async () => !(await app.sessionRows()).some((r) => r.name === 'Beta plan'), 'Beta gone from the list');
      assert.equal((await app.messages()).length, 6, 'Gamma still on view');
      assert.deepEqual(await query(home, `SELECT count(*) AS n FROM sessions WHERE uuid = ${lit(ids[1])}`), [{ n: 0 }]);

      // Delete the one on view: a new empty session, nothing highlighted.
      await openMenu(app, 'renamed trip');
      await (await app.button('删除会话', { within: '[data-testid=session-menu]' })).click();
      await app.dialog();
      await (await app.button('删除', { within: '[role="dialog"]' })).click();
      await app.noDialog();
      await waitFor(async () => (await app.messages()).length === 0, 'an empty conversation');
      const left = await waitFor(async () => {
        const r = await app.sessionRows();
        return r.length === 2 ? r : null;
      }, 'two sessions left');
      assert.deepEqual(
        left.map((r) => [r.name, r.current]),
        [
          ['Alpha notes', false],
          ['Delta archive', false],
        ],
      );
      assert.deepEqual(await query(home, 'SELECT session_name FROM sessions ORDER BY update_time DESC'), [
        { session_name: 'Alpha notes' },
        { session_name: 'Delta archive' },
      ]);

      // Search by name ("alp" finds "Alpha notes": letter case does not matter).
      const search = await app.find('[data-testid=session-sidebar] input[type=search]');
      await app.type(search, 'alp');
      await waitFor(async () => (await app.sessionRows()).map((r) => r.name).join() === 'Alpha notes', 'only Alpha');
      await app.clearField(search);
      await app.type(search, 'archive');
      await waitFor(async () => (await app.sessionRows()).map((r) => r.name).join() === 'Delta archive', 'only Delta');
      assert.deepEqual(await app.sidebarLines(), [`group:${monthsLabel(40)}`, 'row:Delta archive'], 'only groups with a shown row');
    },
    { prepare },
  );
});
