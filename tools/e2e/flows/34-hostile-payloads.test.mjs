// Hostile replies that held or ended the window: 10,000 NUL characters
// (sent as \u0000 in the JSON text, streamed in pieces), fractions nested 24
// deep in their numerators (WebKit took seconds on every level of their
// MathML), and 100,000 one-letter lines. Each reply finishes, the hostile
// part is shown as plain text where it cannot be drawn, the reply is read
// back from the store after a restart, and the window answers afterwards:
// the app is alive and the composer takes typing.
import assert from 'node:assert/strict';
import test from 'node:test';
import { makeHome, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const REPLY = '[data-testid=message-list] [data-role=model]';

const drawn = (app, index) =>
  app.js(
    `const r = document.querySelectorAll(arguments[0])[arguments[1]];
     const text = r.querySelector('.kestrel-prose').textContent;
     return { chars: text.length, replaced: text.split('\\uFFFD').length - 1, end: text.includes('The end.'),
       plain: r.querySelectorAll('[data-testid=plain-block]').length, notices: r.querySelectorAll('[data-testid=render-failed]').length,
       katex: r.querySelectorAll('.katex').length };`,
    REPLY,
    index,
  );

async function answers(app) {
  const composer = await app.find('textarea');
  await app.clearField(composer);
  await app.type(composer, 'still here');
  assert.equal(await app.js('return 6 * 7'), 42);
}

test('hostile replies: NULs, deeply nested fractions and 100,000 short lines leave the window answering', async () => {
  const home = makeHome('34-hostile-payloads');
  try {
    await seed(home, settings());
    await withApp(
      '34-hostile-payloads',
      async (app) => {
        await app.send('[[payload kind=nul piece=700]] nul');
        await app.waitForFinishedReply(1, 60000);
        const nul = await drawn(app, 0);
        assert.equal(nul.replaced, 10000, 'every NUL is drawn as the replacement character');
        assert.ok(nul.end);

        await app.send('[[payload kind=dfrac n=24 in=num inline=1]] frac');
        await app.waitForFinishedReply(2, 60000);
        const frac = await drawn(app, 1);
        assert.deepEqual([frac.katex, frac.plain, frac.notices], [0, 1, 1], 'the formula is plain text with the notice');
        await app.js(`document.querySelectorAll(arguments[0])[1].scrollIntoView({ block: 'center' })`, REPLY);
        await app.shot('34-hostile-payloads-formula.png');

        await app.send('[[payload kind=lines piece=20000]] lines');
        await app.waitForFinishedReply(3, 60000);
        const lines = await drawn(app, 2);
        assert.equal(lines.plain, 1, 'the lines are plain text');
        assert.ok(lines.chars >= 200000, `all the lines are shown (${lines.chars} characters)`);
        await answers(app);
        await app.shot('34-hostile-payloads.png');
      },
      { home },
    );
    // Read back from the store after a restart.
    await withApp(
      '34-hostile-payloads-reopened',
      async (app) => {
        const [row] = await app.sessionRows();
        await app.openSession(row.uuid);
        await app.waitForFinishedReply(3, 60000);
        assert.equal((await drawn(app, 0)).replaced, 10000);
        assert.equal((await drawn(app, 1)).katex, 0);
        await answers(app);
      },
      { home },
    );
  } finally {
    removeHome(home);
  }
});
