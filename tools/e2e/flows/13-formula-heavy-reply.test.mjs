// A stored reply with more distinct formulas than the page keeps drawn, one
// of them repeated at its end, opens without taking the page down: every
// formula is typeset and the rest of the conversation is drawn.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

// More than twice as many as it keeps, so that a second drawing pass (React
// draws again once after a failure) evicts the first formula again.
const FORMULAS = Array.from({ length: 300 }, (_, i) => `$x_{${i}}$`);
const REPLY = `Many formulas: ${FORMULAS.join(' ')} and again ${FORMULAS[0]}.`;

test('a reply with many formulas opens without blanking the page', async () => {
  let session;
  const prepare = async (home) => {
    [session] = await seed(home, settings(), [['formula question', 'a later question']]);
    await query(
      home,
      `UPDATE message_records SET message = ${lit(REPLY)}
      WHERE id = (SELECT MIN(id) FROM message_records WHERE uuid = ${lit(session)} AND role = 'model')`,
    );
  };
  await withApp(
    '13-formula-heavy-reply',
    async (app) => {
      await app.openSession(session);
      const drawn = await waitFor(
        () =>
          app.js(`
      const replies = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
      if (replies.length !== 2) return null;
      const formulas = replies[0].querySelectorAll('.katex').length;
      return formulas === ${FORMULAS.length + 1} ? { formulas, last: replies[1].innerText } : null;`),
        'the formulas typeset',
        20000,
      );
      assert.match(drawn.last, /I am the fake Gemini server/);
      assert.ok(await app.js('return !!document.querySelector("[data-testid=chat-panel]")'), 'the page is still there');
      assert.equal((await app.findAll('[data-testid=render-failed]')).length, 0);
      const shown = await app.messages();
      assert.deepEqual(
        shown.map((m) => m.role),
        ['user', 'model', 'user', 'model'],
      );
    },
    { prepare },
  );
});
