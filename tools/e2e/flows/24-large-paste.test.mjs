// A large paste in the real window: it does not go into the composer's text
// area but becomes a "pasted text" chip (size, lines, first line), whose text
// can be shown read only; Enter sends the typed text and the pasted one, and
// the whole text reaches the model and the store and is shown in the list.
// (WebDriver cannot start a real clipboard paste: the paste event is
// dispatched in the page with the text in a DataTransfer, which is what the
// page receives from a real one.)
import assert from 'node:assert/strict';
import test from 'node:test';
import { Key, waitFor } from '../lib/app.mjs';
import { lastUserText, requestFor } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

// ~100 KB of log lines, marked at both ends.
const LINES = 1500;
const pasted =
  'BEGIN-OF-PASTE\n' +
  Array.from(
    { length: LINES },
    (_, i) => `2026-12-15T03:00:${String(i % 60).padStart(2, '0')}Z worker ${i}: request handled in ${i % 97} ms`,
  ).join('\n') +
  '\nEND-OF-PASTE\n';
const TYPED = 'what went wrong in this log?';

const paste = (app, text) =>
  app.js(
    `const area = document.querySelector('[data-testid=composer-input]');
     area.focus();
     const data = new DataTransfer();
     data.setData('text/plain', arguments[0]);
     const ev = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
     area.dispatchEvent(ev);
     return ev.defaultPrevented;`,
    text,
  );
const chipLabels = (app) =>
  app.js(
    `return [...document.querySelectorAll('[data-testid=pasted-chip] button[aria-expanded]')].map((b) => b.innerText.replace(/\\s+/g, ' ').trim())`,
  );

test('a large paste becomes a chip and is sent whole', async () => {
  await withApp(
    '24-large-paste',
    async (app, home) => {
      const input = app.testId('composer-input');
      await app.type(input, TYPED);
      assert.equal(await paste(app, pasted), true, 'the page took the paste from the text area');
      const labels = await waitFor(
        async () => {
          const l = await chipLabels(app);
          return l.length === 1 ? l : null;
        },
        'the pasted-text chip',
        20000,
      );
      assert.match(labels[0], /粘贴的文本 · 1502 行 · \d+\.\d KB/);
      assert.match(labels[0], /BEGIN-OF-PASTE/);
      assert.equal(
        await app.js(`return document.querySelector('[data-testid=composer-input]').value`),
        TYPED,
        'the text area holds only the typed text',
      );

      // Shown read only on request, and hidden again.
      const chip = await app.find('[data-testid=pasted-chip] button[aria-expanded]');
      await chip.click();
      const shown = await waitFor(
        () => app.js(`const v = document.querySelector('[data-testid=pasted-view]'); return v ? v.textContent : null`),
        'the pasted text shown',
        20000,
      );
      assert.ok(shown === pasted, `the view shows the whole text (${shown.length} of ${pasted.length} characters)`);
      await chip.click();
      await waitFor(async () => (await app.findAll('[data-testid=pasted-view]')).length === 0, 'the view closed', 20000);
      await app.shot('24-chip.png');

      // Enter sends the typed text, then the pasted one after a blank line.
      await input.sendKeys(Key.ENTER);
      await app.waitForFinishedReply(1, 60000);
      await waitFor(async () => (await app.findAll('[data-testid=pasted-chip]')).length === 0, 'the chip gone after the send', 20000);
      const expected = TYPED + '\n\n' + pasted;
      const sent = lastUserText((await requestFor('END-OF-PASTE')).json);
      assert.ok(sent === expected, `the model got the whole prompt (${sent.length} of ${expected.length} characters)`);
      const stored = await waitFor(async () => {
        const rows = await query(home, `SELECT message FROM message_records WHERE role = 'user'`);
        return rows.length === 1 ? rows[0].message : null;
      }, 'the prompt stored');
      assert.ok(stored === expected, `the store holds the whole prompt (${stored.length} of ${expected.length} characters)`);
      const drawn = await app.js(
        `const u = document.querySelector('[data-testid=message-list] [data-role=user]'); return u ? u.textContent : ''`,
      );
      assert.ok(
        drawn.includes(TYPED) && drawn.includes('BEGIN-OF-PASTE') && drawn.includes('END-OF-PASTE'),
        'the list shows the whole prompt',
      );
    },
    { prepare: (home) => seed(home, settings()) },
  );
});
