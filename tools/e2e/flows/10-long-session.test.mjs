// Reopening a long stored session: every entry is in the list at once, the
// list ends at its bottom with the last reply drawn, and entries far from
// both ends are drawn once the list is scrolled to them and rests.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const EXCHANGES = 25;

/** The entry at the top of the list's view: its index, role, whether it is
 * drawn (not standing in for a later drawing) and its text. */
const TOP_ENTRY = `
  const box = document.querySelector('[data-testid=message-list]');
  const top = box.getBoundingClientRect().top;
  const entries = [...box.querySelectorAll('[data-key]')];
  const i = entries.findIndex((e) => e.getBoundingClientRect().bottom > top + 1);
  const role = entries[i].querySelector('[data-role]');
  return { index: i, role: role.getAttribute('data-role'), drawn: !role.hasAttribute('data-deferred'), text: role.innerText };`;

test('a long session reopens at its bottom and draws what is scrolled to', async () => {
  const prompts = Array.from({ length: EXCHANGES }, (_, i) => `[[markdown]] long question ${i + 1}`);
  const prepare = async (home) => {
    const [id] = await seed(home, settings(), [prompts]);
    await query(home, `UPDATE sessions SET session_name = 'Long talk' WHERE uuid = ${lit(id)}`);
  };
  await withApp(
    '10-long-session',
    async (app) => {
      const row = await waitFor(async () => {
        const i = (await app.sessionRows()).findIndex((r) => r.name === 'Long talk');
        return i >= 0 ? (await app.findAll('[data-testid=session-row]'))[i] : null;
      }, 'the long session in the sidebar');
      await row.click();
      await waitFor(async () => (await app.messages()).length === 2 * EXCHANGES, 'every stored entry in the list');
      const roles = (await app.messages()).map((m) => m.role);
      assert.deepEqual(
        roles,
        prompts.flatMap(() => ['user', 'model']),
      );

      // At its bottom, with the last reply drawn (its table and code, not plain text).
      await waitFor(
        () =>
          app.js(`
      const b = document.querySelector('[data-testid=message-list]');
      return b.scrollTop > 0 && b.scrollTop + b.clientHeight >= b.scrollHeight - 4;`),
        'the list scrolled to the bottom',
        5000,
      );
      await waitFor(
        () =>
          app.js(`
      const replies = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
      const last = replies[replies.length - 1];
      return !last.hasAttribute('data-deferred') && !!last.querySelector('table') && !!last.querySelector('pre');`),
        'the last reply drawn',
        5000,
      );

      // Once the scroll has settled: the middle and the top. What comes into
      // view is drawn once the list rests there.
      await new Promise((r) => setTimeout(r, 500));
      assert.ok(
        await app.js(`
      const b = document.querySelector('[data-testid=message-list]');
      return b.scrollTop + b.clientHeight >= b.scrollHeight - 4;`),
        'still at the bottom',
      );
      for (const where of ['middle', 'top']) {
        await app.js(`
        const b = document.querySelector('[data-testid=message-list]');
        b.scrollTop = ${where === 'top' ? '0' : 'Math.floor(b.scrollHeight / 2)'};`);
        const entry = await waitFor(
          async () => {
            const e = await app.js(TOP_ENTRY);
            return e.drawn ? e : null;
          },
          `the entry at the top of the view drawn (${where})`,
          5000,
        );
        // A prompt shows its text; a reply, the scenario's headings.
        assert.match(entry.text, entry.role === 'user' ? /long question \d+/ : /Code[\s\S]*Maths/);
        if (where === 'top') assert.deepEqual([entry.index, entry.text.trim()], [0, '[[markdown]] long question 1']);
        else assert.ok(entry.index > 4 && entry.index < 2 * EXCHANGES - 5, `a middle entry (${entry.index})`);
      }
      await app.shot('10-long-session-top.png');
    },
    { prepare },
  );
});
