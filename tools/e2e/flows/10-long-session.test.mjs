// Reopening a long stored session: the list ends at its bottom with the last
// reply drawn, walking it from the top shows every stored entry in order, and
// entries far from both ends are drawn once the list is scrolled to them and
// rests.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const EXCHANGES = 25;

/** The entry at the top of the list's view: its key, role, whether it is
 * drawn (not standing in for a later drawing) and its text; null while the
 * view's top is still room held for entries not shown yet. */
const TOP_ENTRY = `
  const box = document.querySelector('[data-testid=message-list]');
  const top = box.getBoundingClientRect().top;
  const first = [...box.children].find((e) => e.getBoundingClientRect().bottom > top + 1);
  if (!first || !first.hasAttribute('data-key')) return null;
  const role = first.querySelector('[data-role]');
  return { key: first.getAttribute('data-key'), role: role.getAttribute('data-role'), drawn: !role.hasAttribute('data-deferred'), text: role.innerText };`;

/** The keys of the entries that show in the list's view, in order; null
 * while part of the view is still room held for entries not shown yet. */
const ENTRIES_IN_VIEW = `
  const box = document.querySelector('[data-testid=message-list]');
  const b = box.getBoundingClientRect();
  const inView = [...box.children].filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > b.top && r.top < b.bottom; });
  if (inView.some((e) => !e.hasAttribute('data-key') && e.getBoundingClientRect().height > 0)) return null;
  return inView.filter((e) => e.hasAttribute('data-key')).map((e) => e.getAttribute('data-key'));`;

test('a long session reopens at its bottom and draws what is scrolled to', async () => {
  const prompts = Array.from({ length: EXCHANGES }, (_, i) => `[[markdown]] long question ${i + 1}`);
  let session;
  const prepare = async (home) => {
    [session] = await seed(home, settings(), [prompts]);
    await query(home, `UPDATE sessions SET session_name = 'Long talk' WHERE uuid = ${lit(session)}`);
  };
  await withApp(
    '10-long-session',
    async (app, home) => {
      const stored = await query(home, `SELECT msg_uuid, role FROM message_records WHERE uuid = ${lit(session)} ORDER BY time, id`);
      assert.deepEqual(
        stored.map((r) => r.role),
        prompts.flatMap(() => ['user', 'model']),
      );
      const row = await waitFor(async () => {
        const i = (await app.sessionRows()).findIndex((r) => r.name === 'Long talk');
        return i >= 0 ? (await app.findAll('[data-testid=session-row]'))[i] : null;
      }, 'the long session in the sidebar');
      await row.click();
      await waitFor(
        () => app.js(`return document.querySelector('[data-testid=message-list] [data-key="${stored.at(-1).msg_uuid}"]') !== null`),
        'the last stored entry in the list',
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

      // Once the scroll has settled: still at the bottom.
      await new Promise((r) => setTimeout(r, 500));
      assert.ok(
        await app.js(`
      const b = document.querySelector('[data-testid=message-list]');
      return b.scrollTop + b.clientHeight >= b.scrollHeight - 4;`),
        'still at the bottom',
      );

      // Walked from the top in half views, the list shows every stored entry
      // once, in order.
      await app.js(`document.querySelector('[data-testid=message-list]').scrollTop = 0;`);
      const seen = [];
      for (let step = 0; step < 400; step++) {
        const keys = await waitFor(() => app.js(ENTRIES_IN_VIEW), `the entries in view (step ${step})`, 5000);
        for (const k of keys) if (!seen.includes(k)) seen.push(k);
        const atEnd = await app.js(`
        const b = document.querySelector('[data-testid=message-list]');
        if (b.scrollTop + b.clientHeight >= b.scrollHeight - 4) return true;
        b.scrollTop += Math.floor(b.clientHeight / 2);
        return false;`);
        if (atEnd) break;
      }
      assert.deepEqual(
        seen,
        stored.map((r) => r.msg_uuid),
      );

      // The middle and the top. What comes into view is drawn once the list
      // rests there.
      for (const where of ['middle', 'top']) {
        await app.js(`
        const b = document.querySelector('[data-testid=message-list]');
        b.scrollTop = ${where === 'top' ? '0' : 'Math.floor(b.scrollHeight / 2)'};`);
        const entry = await waitFor(
          async () => {
            const e = await app.js(TOP_ENTRY);
            return e && e.drawn ? e : null;
          },
          `the entry at the top of the view drawn (${where})`,
          5000,
        );
        // A prompt shows its text; a reply, the scenario's headings.
        assert.match(entry.text, entry.role === 'user' ? /long question \d+/ : /Code[\s\S]*Maths/);
        const index = stored.findIndex((r) => r.msg_uuid === entry.key);
        assert.equal(entry.role, stored[index]?.role);
        if (where === 'top') assert.deepEqual([index, entry.text.trim()], [0, '[[markdown]] long question 1']);
        else assert.ok(index > 4 && index < 2 * EXCHANGES - 5, `a middle entry (${index})`);
      }
      await app.shot('10-long-session-top.png');
    },
    { prepare },
  );
});
