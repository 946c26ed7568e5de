// The chosen language is kept by the page and restored at the next start of
// the window with the same home; a fresh home still starts in Chinese.
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { makeHome, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { waitForWindow } from '../lib/x11.mjs';

const sendLabel = (app) =>
  app.js(
    `return [...document.querySelectorAll('[data-testid=chat-panel] button')].map((b) => b.innerText.trim()).find((t) => /^(Send|发送|送信)$/.test(t)) || ''`,
  );

async function chooseLanguage(app, name) {
  await (await app.find('button[aria-label="Language"]')).click();
  await (await app.button(name, { role: 'menuitemradio' })).click();
}

test('a chosen language is restored at the next start', async () => {
  const home = makeHome('22-remembered-language');
  try {
    await seed(home, settings(), []);
    await withApp(
      '22-remembered-language-choose',
      async (app) => {
        await waitForWindow('Kestrel', { visible: true });
        await waitFor(async () => (await sendLabel(app)) === '发送', 'the page in Chinese at first start', 15000);
        await chooseLanguage(app, '日本語');
        await waitFor(async () => (await sendLabel(app)) === '送信', 'the page in Japanese', 15000);
      },
      { home },
    );
    await withApp(
      '22-remembered-language-restart',
      async (app) => {
        await waitForWindow('Kestrel', { visible: true });
        await waitFor(async () => (await sendLabel(app)) === '送信', 'the page in Japanese after the restart', 15000);
        await app.shot('22-remembered-language-jp.png');
      },
      { home },
    );
  } finally {
    removeHome(home);
  }
  // A home of its own: nothing chosen there, so Chinese again.
  await withApp('22-remembered-language-fresh', async (app) => {
    await waitFor(async () => (await sendLabel(app)) === '发送', 'a fresh home in Chinese', 15000);
  });
});
