// A prompt's image whose path holds the URL delimiters "#" and "?" is drawn:
// its address carries the whole path to the disk route.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { writeAttachments } from '../lib/files.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

test('an attached image whose path holds "#" and "?" is drawn', async () => {
  let session;
  let image;
  const prepare = async (home) => {
    const files = writeAttachments(path.join(home, 'files'));
    image = path.join(home, 'files', 'issue #12 why?.png');
    fs.copyFileSync(files.image, image);
    [session] = await seed(home, settings(), [['look at this']]);
    // The stored prompt gets the image as its attachment.
    const [prompt] = await query(home, `SELECT msg_uuid FROM message_records WHERE uuid = ${lit(session)} AND role = 'user'`);
    await query(
      home,
      `UPDATE message_records SET has_ext_files = 1 WHERE msg_uuid = ${lit(prompt.msg_uuid)};
      INSERT INTO ext_files (path, msg_uuid, type) VALUES (${lit(image)}, ${lit(prompt.msg_uuid)}, 'img')`,
    );
  };
  await withApp(
    '13-image-path-delimiters',
    async (app) => {
      await app.openSession(session);
      const img = await waitFor(
        () =>
          app.js(`
      const img = document.querySelector('[data-testid=message-list] [data-role=user] img');
      return img && img.complete && img.naturalWidth > 0 ? { src: img.getAttribute('src'), width: img.naturalWidth } : null;`),
        'the image drawn',
        15000,
      );
      assert.equal(img.width, 24);
      const url = new URL(img.src, 'app://localhost/');
      assert.equal(url.search + url.hash, '');
      assert.equal(decodeURIComponent(img.src.slice('/datainuserdisk/'.length)), image);
    },
    { prepare },
  );
});
