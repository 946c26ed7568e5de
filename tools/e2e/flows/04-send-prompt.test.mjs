// Sending prompts: the reply streams in piece by piece under a loading
// indicator, then Markdown with a table, highlighted code with copy buttons,
// inline and display maths, a generated image and numbered web sources; the
// session shows up highlighted in the sidebar and gets its automatic title.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const TITLE = 'Hello! I am the fake Gemini server. How can I help you today?';

test('send prompts: streaming, Markdown, code, maths, image, sources, sidebar, title', async () => {
  const prepare = (home) => seed(home, settings({ autoGenSessionName: true, genSessionNameAfter: 2 }));
  await withApp(
    '04-send-prompt',
    async (app, home) => {
      // 1. Streaming: four pieces 600 ms apart. The page records the reply's
      // text at every change of the list, so no step is missed however slowly
      // the driver polls on a busy machine.
      await app.watchFor('[data-testid=loading]');
      await app.js(`
        const seen = (window.__kestrelReplyTexts = []);
        const o = new MutationObserver(() => {
          const r = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
          const text = r.length ? r[r.length - 1].innerText : '';
          if (text && text !== seen[seen.length - 1]) seen.push(text);
        });
        o.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
        window.__kestrelReplyObserver = o;`);
      await app.send('[[text chunks=4 delay_ms=600]] count for me');
      await waitFor(
        async () => {
          const done = await app.js(`const s = window.__kestrelReplyTexts; return /chunk 4 of 4/.test(s[s.length - 1] || '');`);
          return done && !(await app.findAll('[data-testid=loading]')).length;
        },
        'the whole streamed reply and no loading indicator',
        30000,
      );
      const seen = await app.js(`window.__kestrelReplyObserver.disconnect(); return window.__kestrelReplyTexts;`);
      const pieces = seen.map((t) => t.match(/chunk \d of 4/g) || []);
      assert.ok(pieces.length >= 3, `saw the reply grow in steps: ${JSON.stringify(seen)}`);
      for (let i = 1; i < pieces.length; i++) {
        assert.deepEqual(pieces[i].slice(0, pieces[i - 1].length), pieces[i - 1], 'each step extends the last');
      }
      assert.deepEqual(pieces[pieces.length - 1], ['chunk 1 of 4', 'chunk 2 of 4', 'chunk 3 of 4', 'chunk 4 of 4']);
      await app.waitForFinishedReply(1);
      assert.ok(await app.seen('[data-testid=loading]'), 'the loading indicator was shown');
      assert.equal((await app.findAll('[data-testid=loading]')).length, 0, 'the loading indicator is gone');

      // The new session is listed and highlighted.
      const rows = await waitFor(async () => {
        const r = await app.sessionRows();
        return r.length === 1 && r[0].current ? r : null;
      }, 'the session highlighted in the sidebar');
      assert.equal(rows[0].name, '未命名会话');

      // 2. Markdown: table, code, maths.
      await app.send('[[markdown]] show me everything');
      await app.waitForFinishedReply(2);
      const md = await app.js(`
      const r = [...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].pop();
      const blocks = [...r.querySelectorAll('[data-testid=code-block]')];
      return {
        tableRows: [...r.querySelectorAll('table tr')].map((tr) => [...tr.children].map((c) => c.innerText.trim())),
        codeLangs: blocks.map((b) => b.querySelector('span').innerText.trim()),
        copyButtons: blocks.map((b) => b.querySelector('button')?.innerText.trim()),
        coloured: blocks.map((b) => new Set([...b.querySelectorAll('code span span')].map((s) => getComputedStyle(s).color)).size),
        cppCode: blocks[0]?.querySelector('code').innerText,
        inlineMath: [...r.querySelectorAll('.katex')].filter((k) => !k.closest('.katex-display')).length,
        displayMath: r.querySelectorAll('.katex-display').length,
        mathml: r.querySelectorAll('math').length,
        bold: r.querySelector('strong')?.innerText, inlineCode: [...r.querySelectorAll('code')].some((c) => c.innerText === 'inline code'),
      };`);
      assert.deepEqual(md.tableRows, [
        ['Language', 'Typing', 'First release'],
        ['C++', 'static', '1985'],
        ['Python', 'dynamic', '1991'],
      ]);
      assert.deepEqual(md.codeLangs, ['cpp', 'python']);
      assert.deepEqual(md.copyButtons, ['复制', '复制']);
      assert.ok(
        md.coloured.every((n) => n >= 3),
        `code is highlighted in several colours: ${md.coloured}`,
      );
      assert.match(md.cppCode, /#include <iostream>/);
      assert.ok(md.inlineMath >= 1 && md.displayMath >= 1 && md.mathml >= 2, `maths: ${JSON.stringify(md)}`);
      assert.equal(md.bold, 'bold');
      assert.ok(md.inlineCode, 'inline code drawn');
      await app.js(`[...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].pop()
      .querySelector('table').scrollIntoView({ block: 'start' })`);
      await app.shot('04-reply-table-code-math.png');

      // After two exchanges the automatic title arrives.
      await waitFor(async () => (await app.sessionRows())[0]?.name === TITLE, 'the automatic title in the sidebar', 15000);

      // 3. A generated image, served from the store.
      await app.send('[[image]] draw something');
      await app.waitForFinishedReply(3);
      const img = await waitFor(
        () =>
          app.js(`
      const r = [...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].pop();
      const i = r.querySelector('img');
      return i && i.complete && i.naturalWidth > 0 ? { src: i.getAttribute('src'), w: i.naturalWidth } : null;`),
        'the generated image to load',
      );
      assert.match(img.src, /^\/datainsqlitedb\/[0-9a-f-]{36}$/);
      assert.equal(img.w, 16);

      // 4. Numbered web sources.
      await app.send('[[grounding]] who won euro 2024?');
      await app.waitForFinishedReply(4);
      const sources = await app.js(`
      const r = [...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].pop();
      return [...r.querySelectorAll('ol > li')].map((li) => li.innerText.trim());`);
      assert.deepEqual(sources, ['uefa.com', 'bbc.com', 'espn.com']);
      await app.js(
        `[...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].at(-2).scrollIntoView({ block: 'start' })`,
      );
      await app.shot('04-reply-image-sources.png');

      // Stored: one session with its title, eight messages, one image.
      const sessions = await query(home, 'SELECT uuid, session_name FROM sessions');
      assert.deepEqual(
        sessions.map((s) => s.session_name),
        [TITLE],
      );
      const counts = await query(
        home,
        `SELECT
      (SELECT count(*) FROM message_records WHERE uuid = ${"'" + sessions[0].uuid + "'"}) AS messages,
      (SELECT count(*) FROM message_records WHERE role = 'model' AND is_error) AS errors,
      (SELECT count(*) FROM inline_data) AS images`,
      );
      assert.deepEqual(counts[0], { messages: 8, errors: 0, images: 1 });
      const imageRow = await query(home, 'SELECT uuid FROM inline_data');
      assert.equal('/datainsqlitedb/' + imageRow[0].uuid, img.src);
    },
    { prepare },
  );
});
