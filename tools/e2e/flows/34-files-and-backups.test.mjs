// Files that change under the app: an attachment replaced by a FIFO after it
// was chosen fails the exchange at once with the file named and the reason,
// nothing reaches the API, the prompt comes back into the composer with the
// file that can still be sent, and sending it again works.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { Key, waitFor } from '../lib/app.mjs';
import { streamRequests } from '../lib/fake.mjs';
import { writeAttachments } from '../lib/files.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { answerFileDialog } from '../lib/x11.mjs';

const chips = (app) =>
  app.js(`return [...document.querySelectorAll('[data-testid=chips] button')].map((b) => b.getAttribute('aria-label'))`);

async function attach(app, file) {
  const before = (await chips(app)).length;
  await (await app.find('button[aria-label="Attach"]')).click();
  await answerFileDialog(file);
  await waitFor(async () => (await chips(app)).length > before, `a chip for ${path.basename(file)}`);
}

test('an attachment changed since it was chosen: told, not sent, the prompt offered again', async () => {
  let files;
  const prepare = async (home) => {
    files = writeAttachments(path.join(home, 'files'));
    await seed(home, settings());
  };
  await withApp(
    '34-files-and-backups',
    async (app, home) => {
      await attach(app, files.image);
      await attach(app, files.doc);
      // The document becomes a FIFO nobody writes to: reading it would block.
      fs.rmSync(files.doc);
      execFileSync('mkfifo', [files.doc]);

      await app.send('[[echo]] what is in my notes?');
      await app.waitForFinishedReply(1);
      const shown = await app.js(`
      const r = [...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].pop();
      return { label: r.querySelector('strong')?.innerText, quote: r.querySelector('blockquote')?.innerText.trim() };`);
      assert.equal(shown.label, '请求出错,错误信息:');
      assert.equal(shown.quote, `${files.doc} changed since it was attached: not a regular file`);
      assert.equal((await streamRequests()).length, 0, 'nothing was sent');
      assert.deepEqual(await query(home, 'SELECT count(*) AS n FROM message_records'), [{ n: 0 }]);

      // The prompt is back in the composer with the image; the FIFO is not.
      const input = await app.find('[data-testid=composer-input]');
      const value = () => app.js('return arguments[0].value', input);
      await waitFor(async () => (await value()) === '[[echo]] what is in my notes?', 'the prompt back in the composer');
      await waitFor(async () => (await chips(app)).length === 1, 'the image chip back');
      assert.deepEqual(await chips(app), ['单击删除-sunset.png']);
      await app.shot('34-attachment-changed.png');

      // Sending it again (Enter in the composer) goes out with the image.
      await input.click();
      await input.sendKeys(Key.ENTER);
      const reply = await app.waitForFinishedReply(2);
      assert.match(reply, /I received 1 contents and 1 attachments/);
      fs.rmSync(files.doc);
    },
    { prepare },
  );
});
