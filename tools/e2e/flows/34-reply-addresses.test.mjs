// Addresses in a reply as the browser reads them. An image written with
// backslashes ("https:\\host\x.png", which the browser reads as
// https://host/x.png) is a web image: a placeholder naming its host, loaded
// only when clicked; a protocol-relative one ("//host/y.png", the page's own
// scheme) is never requested. Scripting addresses from the API's own fields
// (a grounding chunk's uri, a retrievedUrl, a code result, a thought) never
// become a link: the page holds no address but web ones.
//
// The "remote host" is a TCP listener on loopback started here; it does not
// speak TLS, so the proof that the image is fetched only after the click is
// the connection (a TLS ClientHello) arriving at it.
import assert from 'node:assert/strict';
import net from 'node:net';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

const REPLY = '[data-testid=message-list] [data-role=model]';

test('reply addresses: backslashes and protocol-relative images, scripting addresses from the API', async () => {
  const firstBytes = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    const entry = { firstByte: null };
    firstBytes.push(entry);
    socket.once('data', (data) => {
      entry.firstByte = data[0];
    });
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  const host = `127.0.0.1:${port}`;
  try {
    await withApp(
      '34-reply-addresses',
      async (app) => {
        await app.send(`[[hostile_addresses port=${port}]] show me`);
        await app.waitForFinishedReply(1);
        // The thinking block folds once the answer starts: open it, so that
        // its text is drawn too.
        await (await app.findAll(`${REPLY} [data-testid=thinking] button`))[0].click();

        const drawn = await app.js(
          `
        const r = [...document.querySelectorAll(arguments[0])].pop();
        return {
          addresses: [...r.querySelectorAll('[href], [src]')].map((e) => e.getAttribute('href') ?? e.getAttribute('src')),
          imgs: [...r.querySelectorAll('img')].map((i) => i.getAttribute('src')),
          placeholders: [...r.querySelectorAll('.kestrel-web-image')].map((p) => ({
            tag: p.tagName, host: p.getAttribute('data-host'), title: p.getAttribute('title') })),
          urls: [...r.querySelectorAll('[data-testid=url-context] li')].map((li) => ({
            text: li.innerText, link: li.querySelector('a')?.getAttribute('href') ?? null })),
          sources: [...r.querySelectorAll('.kestrel-prose li')].map((li) => li.innerText),
          thought: r.querySelector('[data-testid=thinking]').innerText,
          requested: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('127.0.0.1')),
        };`,
          REPLY,
        );
        assert.deepEqual(drawn.placeholders, [{ tag: 'BUTTON', host, title: `https://${host}/x.png` }]);
        assert.deepEqual(drawn.imgs, [null], 'the protocol-relative image is an <img> without an address');
        assert.deepEqual(drawn.urls, [
          { text: "javascript:document.title='pwned' (已读取)", link: null },
          { text: 'https://example.com/read (已读取)', link: 'https://example.com/read' },
        ]);
        assert.deepEqual(drawn.sources, ['evil source', 'good source']);
        assert.match(drawn.thought, /\[a link\]\(javascript:/, 'the thought is shown as text');
        assert.deepEqual(drawn.addresses, ['https://example.com/read'], 'no address but web ones in the reply');
        assert.deepEqual(drawn.requested, [], 'nothing was requested');
        assert.equal(firstBytes.length, 0, 'no connection to the host before the click');
        await app.shot('34-reply-addresses.png');

        // Every link of the reply is dead or goes to the system browser: the
        // page stays where it is and nothing runs.
        const titleBefore = await app.js('return document.title');
        for (const a of await app.findAll(`${REPLY} .kestrel-prose a`)) {
          await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", a);
          if ((await a.getText()) !== 'good source') await a.click();
        }
        assert.equal(await app.js('return document.title'), titleBefore);
        assert.equal(await app.js('return location.href'), 'app://localhost/');

        // The image written with backslashes loads from that host, and only now.
        const placeholder = (await app.findAll(`${REPLY} button.kestrel-web-image`))[0];
        await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", placeholder);
        await placeholder.click();
        await waitFor(() => firstBytes.length > 0 && firstBytes[0].firstByte !== null, 'the image requested after the click');
        assert.equal(firstBytes[0].firstByte, 0x16, 'a TLS handshake: the address was read as https');
      },
      { prepare: (home) => seed(home, settings()) },
    );
  } finally {
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
  }
});

// A paragraph that the Markdown parser would take seconds over is drawn as
// its plain text with a notice once its parse goes over the budget: the
// paragraph before it is formatted, and the window answers at once afterwards.
test('a reply block over the drawing budget is plain text and the window stays responsive', async () => {
  await withApp(
    '34-drawing-budget',
    async (app) => {
      await app.send('[[slow_markdown]] draw this');
      await app.waitForFinishedReply(1, 60000);
      await waitFor(
        () =>
          app.js(`return [...document.querySelectorAll(arguments[0])].pop()?.querySelector('[data-testid=plain-block]') != null`, REPLY),
        'the plain block',
      );
      const drawn = await app.js(
        `
        const r = [...document.querySelectorAll(arguments[0])].pop();
        return {
          bold: r.querySelector('strong')?.innerText ?? null,
          plain: r.querySelector('[data-testid=plain-block]').innerText.length,
          notices: r.querySelectorAll('[data-testid=render-failed]').length,
        };`,
        REPLY,
      );
      assert.equal(drawn.bold, 'bold');
      assert.ok(drawn.plain >= 40000, `the plain block holds the paragraph (${drawn.plain} characters)`);
      assert.equal(drawn.notices, 1);
      // The page answers: typing into the composer shows at once.
      await app.type(await app.find('textarea'), 'still here');
      await app.shot('34-drawing-budget.png');
    },
    { prepare: (home) => seed(home, settings()) },
  );
});
