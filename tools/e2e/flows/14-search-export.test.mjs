// Finding a word said long ago: the sidebar's search lists it "in messages",
// choosing the hit opens its session scrolled to that reply; then the session
// is exported as Markdown through the native save dialog.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { answerFileDialog } from '../lib/x11.mjs';

const WORD = 'zanzibar';
const SAVE_TITLE = 'Export conversation';

/** Whether the entry of a message lies (at least partly) inside the list's view. */
const ON_SCREEN = `
  const box = document.querySelector('[data-testid=message-list]');
  const entry = box.querySelector('[data-key="' + arguments[0] + '"]');
  if (!entry) return false;
  const b = box.getBoundingClientRect(), e = entry.getBoundingClientRect();
  return e.bottom > b.top && e.top < b.bottom;`;

test('search finds an old reply, opens it on screen, and the session exports as Markdown', async () => {
  // The word is in the second exchange of twenty: far up the conversation.
  const prompts = Array.from({ length: 20 }, (_, i) => (i === 1 ? `[[echo]] tell me about ${WORD}` : `[[markdown]] question ${i}`));
  let session;
  const prepare = async (home) => {
    [session] = await seed(home, settings(), [prompts]);
    await query(home, `UPDATE sessions SET session_name = 'Old talk' WHERE uuid = ${lit(session)}`);
  };
  await withApp(
    '14-search-export',
    async (app, home) => {
      const [reply] = await query(home, `SELECT msg_uuid FROM message_records WHERE role = 'model' AND message LIKE '%${WORD}%'`);
      assert.ok(reply, 'the reply holding the word is stored');

      const search = await app.find('[data-testid=session-sidebar] input[type=search]');
      await app.type(search, WORD);
      const hit = await waitFor(
        async () => (await app.findAll(`[data-testid=message-hit][data-msg-uuid="${reply.msg_uuid}"]`))[0],
        'the reply among the message hits',
        20000,
      );
      const marks = await app.js(`return [...arguments[0].querySelectorAll('mark')].map((m) => m.textContent)`, hit);
      assert.ok(marks.length > 0 && marks.every((m) => m.toLowerCase() === WORD), `marked hits: ${JSON.stringify(marks)}`);
      await hit.click();
      await waitFor(() => app.js(ON_SCREEN, reply.msg_uuid), 'the found reply on screen', 20000);
      await app.shot('14-found-reply.png');

      // Export through the session menu and the native save dialog (the
      // name filter cleared, so the session's row is listed).
      await app.clearField(search);
      const target = path.join(home, 'exported', 'old talk.md');
      fs.mkdirSync(path.dirname(target), { recursive: true });
      const row = await waitFor(async () => {
        const i = (await app.sessionRows()).findIndex((r) => r.uuid === session);
        return i >= 0 ? (await app.findAll('[data-testid=session-row]'))[i] : null;
      }, 'the session row');
      await app.xClick(row, 3);
      const item = await waitFor(async () => (await app.findAll('[data-testid=session-menu] [role=menuitem]')).at(2), 'the session menu');
      await item.click();
      await answerFileDialog(target, SAVE_TITLE);
      const text = await waitFor(() => (fs.existsSync(target) ? fs.readFileSync(target, 'utf8') : null), 'the exported file', 10000);
      assert.match(text, /^# Old talk\n/);
      assert.match(text, new RegExp(`tell me about ${WORD}`));
      assert.equal((text.match(/^## (user|model)/gm) || []).length, 2 * prompts.length);
    },
    { prepare },
  );
});
