// The page's keyboard shortcuts and Tab in the real window, with keys pressed
// through X so that WebKitGTK sees them as from a keyboard: Ctrl+K and Ctrl+F
// reach the session search, Ctrl+N starts a new session, Ctrl+, opens the
// settings sheet (its shortcut list shown, Tab kept inside, Escape closes it
// and the focus goes back to the composer), Escape outside the composer stops a streaming
// reply, Ctrl+Shift+C copies the last reply, and Tab reaches a session row
// with a visible focus ring, which Enter opens.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { makeHome, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { activate, pressKeys, waitForWindow } from '../lib/x11.mjs';

const SLOW = '[[slow seconds=120 every_ms=250]]';

/** What has the keyboard focus: its test id, aria-label, placeholder or tag. */
const focused = (app) =>
  app.js(`const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    return e.getAttribute('data-testid') || e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.tagName.toLowerCase();`);

const focusIs = (app, what, label = what) => waitFor(async () => (await focused(app)) === what, `the focus on ${label}`, 15000);

const inDialog = (app) => app.js(`return !!document.activeElement?.closest('[role=dialog]')`);

test('shortcuts, Escape and Tab work in the real window', async () => {
  const home = makeHome('23-keyboard');
  try {
    const [first, second] = await seed(home, settings(), [['hello there'], ['second chat']]);
    await withApp(
      '23-keyboard',
      async (app) => {
        const id = await waitForWindow('Kestrel', { visible: true, timeout: 20000 });
        await activate(id);
        await app.openSession(first, 20000);
        await app.waitForFinishedReply(1, 20000);

        // Ctrl+Shift+C copies the last reply, through the clipboard the copy button uses.
        await app.testId('composer-input').click();
        await pressKeys('ctrl+shift+c');
        await waitFor(
          async () => /I am the fake Gemini server/.test(await app.js('return window.runtime.ClipboardGetText()')),
          'the reply on the clipboard',
          15000,
        );

        // Ctrl+K: the session search, from the composer.
        await pressKeys('ctrl+k');
        await focusIs(app, '搜索会话名', 'the session search');

        // Ctrl+F only while the composer is empty.
        await app.testId('composer-input').click();
        await pressKeys('ctrl+f');
        await focusIs(app, '搜索会话名', 'the session search (Ctrl+F)');
        await app.type(app.testId('composer-input'), 'draft');
        await pressKeys('ctrl+f');
        await focusIs(app, 'composer-input', 'the composer, kept with a draft');
        await app.clearField(app.testId('composer-input'));

        // Tab from the search reaches a session row, drawn with a focus ring; Enter opens it.
        await pressKeys('ctrl+k');
        await focusIs(app, '搜索会话名');
        const row = await waitFor(
          async () => {
            const at = await app.js(`return document.activeElement?.getAttribute('data-uuid') || ''`);
            if (at) return at;
            await pressKeys('Tab');
            return null;
          },
          'a session row reached by Tab',
          20000,
          300,
        );
        const ring = await app.js(`return getComputedStyle(document.activeElement).boxShadow`);
        assert.notEqual(ring, 'none', 'a focused row shows its ring');
        assert.ok([first, second].includes(row), row);
        await pressKeys('Return');
        await waitFor(async () => (await app.sessionRows()).find((r) => r.uuid === row)?.current, 'the row opened by Enter', 15000);
        await app.shot('23-keyboard-row-focus.png');

        // Ctrl+N: a new session, nothing highlighted, no messages.
        await pressKeys('ctrl+n');
        await waitFor(async () => (await app.messages()).length === 0, 'the new session empty', 15000);
        await waitFor(async () => !(await app.sessionRows()).some((r) => r.current), 'no row highlighted', 15000);

        // Ctrl+, opens the settings sheet with its shortcut list; Tab stays
        // inside it, Escape closes it and the focus goes back where it was.
        await app.testId('composer-input').click();
        await pressKeys('ctrl+comma');
        await app.visible('[data-testid=shortcut-list]', 15000);
        const listed = await app.js(`return document.querySelectorAll('[data-testid=shortcut-row]').length`);
        assert.equal(listed, 6);
        await app.shot('23-keyboard-settings.png');
        for (let i = 0; i < 12; i++) {
          await pressKeys(i % 3 === 2 ? 'shift+Tab' : 'Tab');
          await waitFor(() => inDialog(app), `the focus inside the sheet after Tab ${i + 1}`, 10000);
        }
        await pressKeys('Escape');
        await app.noDialog(15000);
        await focusIs(app, 'composer-input', 'the composer, which had it before');

        // Escape outside the composer stops a streaming reply.
        await app.send(`${SLOW} keyboard`);
        await waitFor(
          async () => /slow 2 /.test(await (await app.lastReply().catch(() => null))?.getText()),
          'the slow reply under way',
          30000,
        );
        await pressKeys('ctrl+k');
        await focusIs(app, '搜索会话名');
        await pressKeys('Escape');
        await waitFor(
          async () => app.js(`return document.querySelectorAll('[data-testid=message-list] [data-testid=reply-stopped]').length === 1`),
          'the reply stopped by Escape',
          20000,
        );
        await app.waitForFinishedReply(1, 20000);
      },
      { home },
    );
  } finally {
    removeHome(home);
  }
});
