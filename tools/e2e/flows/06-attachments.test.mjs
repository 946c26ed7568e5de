// Attachments through the native file dialog: an image and a document become
// chips and reach the API; a .gif and a file over 20 MB are refused.
import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { requestFor } from '../lib/fake.mjs';
import { writeAttachments } from '../lib/files.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { answerFileDialog, findWindows } from '../lib/x11.mjs';
import { DIALOG_TITLE } from '../lib/env.mjs';

const chips = (app) =>
  app.js(`return [...document.querySelectorAll('[data-testid=chips] button')].map((b) => b.getAttribute('aria-label'))`);

async function attach(app, file) {
  const before = (await chips(app)).length;
  await (await app.find('button[aria-label="Attach"]')).click();
  await answerFileDialog(file);
  // The chip, if any, comes when ChooseFile answers; give a refusal the same time.
  await waitFor(async () => (await chips(app)).length > before, `a chip for ${path.basename(file)}`, 3000).catch(() => {});
  return chips(app);
}

test('attachments: image and document sent; .gif and > 20 MB refused', async () => {
  let files;
  const prepare = async (home) => {
    files = writeAttachments(path.join(home, 'files'));
    await seed(home, settings());
  };
  await withApp(
    '06-attachments',
    async (app, home) => {
      assert.deepEqual(await attach(app, files.image), ['单击删除-sunset.png']);
      assert.deepEqual(await attach(app, files.doc), ['单击删除-sunset.png', '单击删除-notes.txt']);
      assert.deepEqual(await attach(app, files.gif), ['单击删除-sunset.png', '单击删除-notes.txt'], 'a .gif gets no chip');
      assert.deepEqual(await attach(app, files.big), ['单击删除-sunset.png', '单击删除-notes.txt'], 'a file over 20 MB gets no chip');
      assert.equal((await findWindows(DIALOG_TITLE, { visible: true })).length, 0, 'no dialog left open');

      await app.send('[[echo]] what did I send?');
      const reply = await app.waitForFinishedReply(1);
      assert.deepEqual(await chips(app), [], 'the chips are cleared after sending');

      // The user bubble: the image, then the text, then both attachment rows.
      const bubble = await app.js(`
      const b = document.querySelector('[data-testid=message-list] [data-role=user]');
      const img = b.querySelector('img');
      return { img: img && { src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0 },
               rows: [...b.querySelectorAll('[data-testid=attachments] [role=button]')].map((r) => r.innerText.trim()),
               text: b.innerText };`);
      assert.ok(bubble.img.src.startsWith('/datainuserdisk/'), bubble.img.src);
      assert.equal(decodeURIComponent(bubble.img.src.slice('/datainuserdisk/'.length)), files.image);
      assert.ok(bubble.img.loaded, 'the attached image is drawn');
      assert.deepEqual(bubble.rows, ['sunset.png', 'notes.txt']);
      assert.match(bubble.text, /what did I send\?/);

      // The fake server's echo and its record: both files reached the API.
      assert.match(reply, /I received 1 contents and 2 attachments/);
      const sent = await requestFor('what did I send?');
      const inline = sent.json.contents[0].parts
        .filter((p) => p.inlineData)
        .map((p) => ({
          mimeType: p.inlineData.mimeType,
          bytes: Buffer.from(p.inlineData.data, 'base64').length,
        }));
      assert.deepEqual(inline, [
        { mimeType: 'image/png', bytes: files.imageBytes },
        { mimeType: 'text/plain', bytes: files.docBytes },
      ]);

      const stored = await query(home, 'SELECT path, type FROM ext_files ORDER BY id');
      assert.deepEqual(stored, [
        { path: files.image, type: 'img' },
        { path: files.doc, type: 'doc' },
      ]);
      const user = await query(home, "SELECT has_ext_files FROM message_records WHERE role = 'user'");
      assert.deepEqual(user, [{ has_ext_files: 1 }]);
    },
    { prepare },
  );
});
