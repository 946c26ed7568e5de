// What a reply carries besides its text, in the window: the thinking block
// (open while thoughts stream, folded once the answer starts), the token
// count under the finished reply, the links the model read or could not,
// and Google's Search Suggestions in a frame that runs no script: a
// <script> and an onerror handler in the served content would rename the
// page, and the title stays. A click on a chip goes to the system browser
// (here a recording stand-in registered as the https handler). Everything
// comes back when the session is reopened.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { By, waitFor } from '../lib/app.mjs';
import { requestFor } from '../lib/fake.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const REPLY = '[data-testid=message-list] [data-role=model]';

/** The extras of the last reply as the page shows them. */
const lastExtras = (app) =>
  app.js(
    `const r = [...document.querySelectorAll(arguments[0])].pop();
     const q = (s) => r && r.querySelector(s);
     return {
       thinking: q('[data-testid=thinking]')?.getAttribute('data-open') ?? null,
       thoughtShown: q('[data-testid=thinking] .whitespace-pre-wrap')?.innerText ?? null,
       usage: q('[data-testid=token-usage]')?.innerText ?? null,
       urls: [...(r?.querySelectorAll('[data-testid=url-context] li') ?? [])].map((li) => li.innerText),
       frame: q('[data-testid=search-suggestions]') ? { sandbox: q('[data-testid=search-suggestions]').getAttribute('sandbox'),
         loaded: q('[data-testid=search-suggestions]').getAttribute('data-loaded') } : null,
     };`,
    REPLY,
  );

/** Registers a stand-in for the system browser: it writes each address it is
 * given to a file in the home folder. */
function recordingBrowser(home) {
  const log = path.join(home, 'browser.log');
  const script = path.join(home, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  // The window runs with its data folder under the flow's home (lib/app.mjs).
  const apps = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'kestrel-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  const config = process.env.XDG_CONFIG_HOME || path.join(home, '.config');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(
    path.join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=kestrel-e2e-browser.desktop\nx-scheme-handler/http=kestrel-e2e-browser.desktop\n',
  );
  return () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

test('reply extras: thinking, token usage, links read, Search Suggestions without script, all kept on reopen', async () => {
  const prepare = (home) => seed(home, settings());
  await withApp(
    '14-reply-extras',
    async (app, home) => {
      const opened = recordingBrowser(home);
      const title = await app.js('return document.title');

      // Thinking: the toggle asks for thought summaries; they stream into an
      // open block, which folds when the answer starts.
      await (await app.find('[data-testid=toggle-thinking]')).click();
      await app.send('[[thinking delay_ms=1500]] add 0 to 9');
      await waitFor(async () => (await lastExtras(app)).thinking === 'true', 'the open thinking block');
      const streaming = await lastExtras(app);
      assert.match(streaming.thoughtShown, /Weighing the question/);
      await app.shot('14-thinking-open.png');
      await app.waitForFinishedReply(1, 30000);
      const thought = await lastExtras(app);
      assert.equal(thought.thinking, 'false', 'folded once the answer came');
      assert.equal(thought.usage, '2,079 tokens');
      assert.doesNotMatch(await app.text(REPLY), /Weighing/, 'no thought in the reply text');
      assert.deepEqual((await requestFor('add 0 to 9')).json.generationConfig.thinkingConfig, { includeThoughts: true });
      await app.shot('14-thinking-folded-usage.png');

      // Links: the tool is in the request and each address is listed.
      await (await app.find('[data-testid=toggle-url-context]')).click();
      await app.send('[[url_context]] read https://example.com/release-notes and https://example.com/private');
      await app.waitForFinishedReply(2);
      assert.deepEqual((await requestFor('read https://example.com')).json.tools, [{ urlContext: {} }]);
      assert.deepEqual((await lastExtras(app)).urls, [
        'https://example.com/release-notes (已读取)',
        'https://example.com/private (无法读取)',
      ]);
      await app.shot('14-url-context.png');

      // Search Suggestions with a script in them: shown in the script-free
      // frame; the page's title is what it was.
      await app.send('[[search_entry script=1]] who won euro 2024');
      await app.waitForFinishedReply(3);
      await waitFor(async () => (await lastExtras(app)).frame?.loaded === 'true', 'the Search Suggestions frame loaded');
      assert.deepEqual((await lastExtras(app)).frame, { sandbox: 'allow-popups', loaded: 'true' });
      assert.equal(await app.js('return document.title'), title, 'the script in the suggestions never ran');
      await app.shot('14-search-suggestions.png');

      // A chip: the frame's navigation goes to the system browser, the page stays.
      const frame = await app.find(`${REPLY} [data-testid=search-suggestions]`);
      await app.driver.switchTo().frame(frame);
      try {
        await (await app.driver.findElement(By.css('a.chip'))).click();
      } finally {
        await app.driver.switchTo().defaultContent();
      }
      await waitFor(() => opened().length > 0, 'the chip handed to the system browser', 15000);
      assert.match(opened()[0], /^https:\/\/www\.google\.com\/search\?q=/);
      assert.equal(await app.js('return location.href'), 'app://localhost/');
      assert.equal(await app.js('return document.title'), title);

      // Stored beside the records, and back when the session is reopened.
      const kinds = await query(home, 'SELECT kind FROM reply_extras ORDER BY id');
      assert.deepEqual(
        kinds.map((r) => r.kind),
        ['thought', 'usage', 'url-context', 'usage', 'search-entry', 'usage'],
      );
      await (await app.find('button[aria-label="New session"]')).click();
      await waitFor(async () => (await app.findAll(REPLY)).length === 0, 'the new, empty session');
      await (await app.find('[data-testid=session-row]')).click();
      await waitFor(
        async () => (await app.findAll(REPLY)).length === 3 && (await lastExtras(app)).frame?.loaded === 'true',
        'the reopened session with its Search Suggestions',
      );
      const replies = await app.js(
        `return [...document.querySelectorAll(arguments[0])].map((r) => ({
           thinking: r.querySelector('[data-testid=thinking]')?.getAttribute('data-open') ?? null,
           usage: r.querySelector('[data-testid=token-usage]')?.innerText ?? null,
           urls: r.querySelectorAll('[data-testid=url-context] li').length,
           frame: !!r.querySelector('[data-testid=search-suggestions]') }));`,
        REPLY,
      );
      assert.deepEqual(replies, [
        { thinking: 'false', usage: '2,079 tokens', urls: 0, frame: false },
        { thinking: null, usage: '32 tokens', urls: 2, frame: false },
        { thinking: null, usage: '32 tokens', urls: 0, frame: true },
      ]);
      assert.equal(await app.js('return document.title'), title);
      await app.shot('14-reopened.png');
    },
    { prepare },
  );
});
