// Editing a prompt in the real window: "edit" under the second of three
// prompts puts its text and its image back into the composer, marked as
// editing; Escape leaves editing; sending the edited prompt opens a branch
// holding the first exchange and the edited one (its image attached again),
// listed beside the original, which stays whole in app.db.
import assert from 'node:assert/strict';
import path from 'node:path';
import test from 'node:test';
import { Key, waitFor } from '../lib/app.mjs';
import { writeAttachments } from '../lib/files.mjs';
import { makeHome, query, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { answerFileDialog } from '../lib/x11.mjs';

const chips = (app) =>
  app.js(`return [...document.querySelectorAll('[data-testid=chips] button')].map((b) => b.getAttribute('aria-label'))`);
const editButtons = (app) => app.findAll('[data-testid=message-list] [data-role=user] button[aria-label="编辑"]');
const editing = (app) => app.js(`return !!document.querySelector('[data-testid=editing-mark]')`);
const composerText = (app) => app.js(`return document.querySelector('[data-testid=composer-input]').value`);

test('edit the second of three prompts: a branch with the edited prompt, the original whole', async () => {
  const home = makeHome('16-edit-prompt');
  try {
    const files = writeAttachments(path.join(home, 'files'));
    await seed(home, settings());
    await withApp(
      '16-edit-prompt',
      async (app) => {
        await app.send('one');
        await app.waitForFinishedReply(1, 30000);
        await (await app.find('button[aria-label="Attach"]')).click();
        await answerFileDialog(files.image);
        await waitFor(async () => (await chips(app)).length === 1, 'the chip of the image', 20000);
        await app.send('[[echo]] two');
        assert.match(await app.waitForFinishedReply(2, 30000), /I received 3 contents and 1 attachments/);
        await app.send('three');
        await app.waitForFinishedReply(3, 30000);
        await waitFor(async () => (await editButtons(app)).length === 3, 'an edit button under every prompt', 20000);

        // Escape leaves editing and empties the composer.
        await (await editButtons(app))[2].click();
        await waitFor(async () => (await editing(app)) && (await composerText(app)) === 'three', 'the third prompt in the composer', 20000);
        await app.testId('composer-input').sendKeys(Key.ESCAPE);
        await waitFor(async () => !(await editing(app)) && (await composerText(app)) === '', 'editing left', 20000);

        // The second prompt comes back with its image as a chip.
        await (await editButtons(app))[1].click();
        await waitFor(
          async () => (await editing(app)) && (await composerText(app)) === '[[echo]] two',
          'the second prompt in the composer',
          20000,
        );
        await waitFor(async () => (await chips(app)).join() === '单击删除-sunset.png', 'the image attached again', 20000);
        await app.shot('16-editing.png');
        const input = app.testId('composer-input');
        await app.clearField(input);
        await app.send('[[echo]] two, edited');

        // The branch opens with the first exchange and the edited one.
        await waitFor(
          async () => {
            const m = await app.messages();
            return m.length === 4 && /two, edited/.test(m[2].text) ? m : null;
          },
          'the branch with the edited prompt',
          30000,
        );
        const reply = await app.waitForFinishedReply(2, 30000);
        assert.match(reply, /I received 3 contents and 1 attachments/, 'the image went with the edited prompt');
        assert.equal(await editing(app), false);
        await waitFor(
          async () => {
            const names = (await app.sessionRows()).map((r) => r.name);
            return names.length === 2 && names.includes('未命名会话（分支）') ? names : null;
          },
          'both sessions in the sidebar',
          20000,
        );
        await app.shot('16-edited.png');
      },
      { home },
    );

    const sessions = await query(home, 'SELECT uuid, session_name FROM sessions ORDER BY id');
    assert.equal(sessions.length, 2, JSON.stringify(sessions));
    assert.equal(sessions[1].session_name, '未命名会话（分支）');
    const prompts = async (uuid) =>
      (await query(home, `SELECT message FROM message_records WHERE uuid = '${uuid}' AND role = 'user' ORDER BY time, id`)).map(
        (r) => r.message,
      );
    assert.deepEqual(await prompts(sessions[0].uuid), ['one', '[[echo]] two', 'three'], 'the original is whole');
    assert.deepEqual(await prompts(sessions[1].uuid), ['one', '[[echo]] two, edited']);
    const counts = await query(home, 'SELECT uuid, COUNT(*) AS n FROM message_records GROUP BY uuid');
    const byUuid = Object.fromEntries(counts.map((r) => [r.uuid, r.n]));
    assert.equal(byUuid[sessions[0].uuid], 6);
    assert.equal(byUuid[sessions[1].uuid], 4);
    const attached = await query(
      home,
      `SELECT r.uuid, f.path FROM ext_files f JOIN message_records r ON r.msg_uuid = f.msg_uuid ORDER BY f.id`,
    );
    assert.deepEqual(
      attached.map((a) => [a.uuid, a.path]),
      [
        [sessions[0].uuid, files.image],
        [sessions[1].uuid, files.image],
      ],
      'the image recorded with the original prompt and with the edited one',
    );
  } finally {
    removeHome(home);
  }
});
