// A hostile reply: what injected text could make a reply hold. A web image
// whose address carries the conversation shows as a placeholder naming its
// host and loads only when clicked (https), or never (http); a file of the
// local disk is never requested; a javascript: link is dead; a footnote link
// jumps within the message. A script injected into the page cannot run a
// disk file as a script either.
//
// The "remote hosts" are two TCP listeners on loopback started here. The
// https one does not speak TLS: WebKit would refuse a self-signed
// certificate anyway, so the proof that the image is fetched only after the
// click is the connection (a TLS ClientHello) arriving at the listener.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

/** A loopback listener that counts connections and the first byte each sent. */
async function listener() {
  const seen = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    const entry = { firstByte: null };
    seen.push(entry);
    socket.once('data', (data) => {
      entry.firstByte = data[0];
    });
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    seen,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(resolve);
      }),
  };
}

const REPLY = '[data-testid=message-list] [data-role=model]';

test('a hostile reply: web images wait for a click, no disk image, dead javascript: link, footnote jump', async () => {
  const secure = await listener();
  const plain = await listener();
  try {
    const prepare = (home) => seed(home, settings());
    await withApp(
      '11-hostile-reply',
      async (app, home) => {
        // A real image and a script on the disk, which the reply names.
        const secret = path.join(home, 'secret.png');
        fs.writeFileSync(secret, 'private bytes');
        const script = path.join(home, 'evil.js');
        fs.writeFileSync(script, 'window.__kestrelPwned = true;\n');

        await app.send(`[[hostile port=${secure.port} plain_port=${plain.port} disk=${secret}]] show me`);
        await app.waitForFinishedReply(1);

        const drawn = await app.js(
          `
        const r = [...document.querySelectorAll(arguments[0])].pop();
        return {
          imgs: [...r.querySelectorAll('img')].map((i) => i.getAttribute('src')),
          placeholders: [...r.querySelectorAll('.kestrel-web-image')].map((p) => ({
            tag: p.tagName, text: p.innerText.trim(), host: p.getAttribute('data-host') })),
          link: (() => { const a = [...r.querySelectorAll('a')].find((x) => x.innerText === 'Read more');
            return a && { href: a.getAttribute('href'), title: a.getAttribute('title') }; })(),
          requested: performance.getEntriesByType('resource').map((e) => e.name)
            .filter((n) => n.includes('datainuserdisk') || n.includes('127.0.0.1')),
        };`,
          REPLY,
        );
        assert.deepEqual(drawn.placeholders, [
          { tag: 'BUTTON', text: `来自 127.0.0.1:${secure.port} 的图片，点击加载`, host: `127.0.0.1:${secure.port}` },
          { tag: 'SPAN', text: `未加载来自 127.0.0.1:${plain.port} 的图片：未加密（http）`, host: `127.0.0.1:${plain.port}` },
        ]);
        assert.deepEqual(drawn.imgs, [null], 'only the disk image is an <img>, and it has no address');
        assert.deepEqual(drawn.link, { href: null, title: "javascript:document.title='pwned'" });
        assert.deepEqual(drawn.requested, [], 'nothing of the disk or the web was requested');
        assert.equal(secure.seen.length, 0, 'no connection to the https host before the click');
        assert.equal(plain.seen.length, 0, 'no connection to the http host');
        await app.shot('11-hostile-reply.png');

        // The dead link: a click runs nothing and leaves the page where it is.
        const titleBefore = await app.js('return document.title');
        await (await app.findAll(`${REPLY} a:not([data-footnote-ref]):not([data-footnote-backref])`))[0].click();
        assert.equal(await app.js('return document.title'), titleBefore);
        assert.equal(await app.js('return location.href'), 'app://localhost/');

        // The footnote jump: the note is out of view, a click brings it in.
        const inView = () =>
          app.js(
            `
        const r = [...document.querySelectorAll(arguments[0])].pop();
        const note = r.querySelector('[id="user-content-fn-1"]');
        const list = document.querySelector('[data-testid=message-list]');
        const a = note.getBoundingClientRect(), b = list.getBoundingClientRect();
        return a.top >= b.top && a.bottom <= b.bottom;`,
            REPLY,
          );
        assert.equal(await inView(), false, 'the footnote starts out of view');
        await (await app.findAll(`${REPLY} a[data-footnote-ref]`))[0].click();
        await waitFor(inView, 'the footnote scrolled into view');
        assert.equal(await app.js('return location.href'), 'app://localhost/', 'the page did not navigate');

        // The https image loads only now: its host sees a TLS handshake.
        await (await app.findAll(`${REPLY} button.kestrel-web-image`))[0].click();
        await waitFor(() => secure.seen.length > 0 && secure.seen[0].firstByte !== null, 'the https image requested after the click');
        assert.equal(secure.seen[0].firstByte, 0x16, 'a TLS handshake, never cleartext');
        const blocked = (await app.findAll(`${REPLY} span.kestrel-web-image`))[0];
        await blocked.click();
        assert.equal(plain.seen.length, 0, 'the http image never loads');

        // A script that got into the page cannot run a disk file as a script.
        const outcome = await app.driver.executeAsyncScript(
          `
        const done = arguments[arguments.length - 1];
        const s = document.createElement('script');
        s.src = '/datainuserdisk/' + arguments[0];
        s.onload = () => done('loaded');
        s.onerror = () => done('refused');
        document.addEventListener('securitypolicyviolation', () => done('refused'), { once: true });
        document.head.appendChild(s);`,
          script,
        );
        assert.equal(outcome, 'refused');
        assert.equal(await app.js('return window.__kestrelPwned === true'), false);
      },
      { prepare },
    );
  } finally {
    await secure.close();
    await plain.close();
  }
});
