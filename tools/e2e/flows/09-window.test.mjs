// The header: language switch to English and back, the pin toggle (keep
// above, under the window manager), dragging the window by the header, and
// the window buttons (maximise and restore, minimise, close).
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { activate, drag, findWindows, geometry, waitForState, waitForWindow } from '../lib/x11.mjs';

const ABOVE = '_NET_WM_STATE_ABOVE';
const MAX = ['_NET_WM_STATE_MAXIMIZED_VERT', '_NET_WM_STATE_MAXIMIZED_HORZ'];
const HIDDEN = '_NET_WM_STATE_HIDDEN';

async function chooseLanguage(app, name) {
  await (await app.find('button[aria-label="Language"]')).click();
  await (await app.button(name, { role: 'menuitemradio' })).click();
}

const texts = (app) =>
  app.js(`return {
  placeholder: document.querySelector('[data-testid=composer-input]').placeholder,
  search: document.querySelector('[data-testid=session-sidebar] input').placeholder,
  send: [...document.querySelectorAll('button')].find((b) => b.closest('[data-testid=chat-panel]') && /^(Send|发送)$/.test(b.innerText.trim()))?.innerText.trim(),
  rows: [...document.querySelectorAll('[data-testid=session-list] > li')].map((e) => e.innerText.trim()) };`);

test('language, pin, drag region and window buttons', async () => {
  const prepare = (home) => seed(home, settings(), [['a question']]);
  await withApp(
    '09-window',
    async (app) => {
      const win = await waitForWindow('Kestrel');
      await waitFor(async () => (await texts(app)).rows.length === 2, 'the session listed');

      // Simplified Chinese at start; English after the switch; and back.
      assert.deepEqual(await texts(app), {
        placeholder: '问Gemini点什么',
        search: '搜索会话名',
        send: '发送',
        rows: ['今天', '未命名会话'],
      });
      await app.shot('09-language-zh_CN.png');
      await chooseLanguage(app, 'English');
      await waitFor(async () => (await texts(app)).send === 'Send', 'English texts');
      assert.deepEqual(await texts(app), {
        placeholder: 'Ask Gemini anything...',
        search: 'Search session names',
        send: 'Send',
        rows: ['Today', 'Unnamed Session'],
      });
      await app.shot('09-language-en.png');
      await chooseLanguage(app, '简体中文');
      await waitFor(async () => (await texts(app)).send === '发送', 'Chinese texts again');

      // Pin: keep-above set and cleared by the window manager.
      const pin = await app.find('[data-testid=chat-header] button[aria-label="保持窗口最前"]');
      await pin.click();
      await waitForState(win, (s) => s.includes(ABOVE), 'above');
      assert.equal(await pin.getAttribute('aria-label'), '取消窗口最前');
      await pin.click();
      await waitForState(win, (s) => !s.includes(ABOVE), 'not above');

      // Drag the window by the empty part of the chat header.
      const before = await geometry(win);
      const header = await (await app.testId('chat-header')).getRect();
      await drag(before.x + Math.round(header.x) + 40, before.y + Math.round(header.y + header.height / 2), 120, 80);
      const moved = await waitFor(
        async () => {
          const g = await geometry(win);
          return g.x !== before.x || g.y !== before.y ? g : null;
        },
        'the window to move',
        5000,
      );
      assert.ok(
        Math.abs(moved.x - before.x - 120) <= 10 && Math.abs(moved.y - before.y - 80) <= 10,
        `moved from ${before.x},${before.y} to ${moved.x},${moved.y}`,
      );

      // Maximise and restore (amber), minimise (green), close (red).
      const maximise = await app.find('button[aria-label="Maximise"]');
      await maximise.click();
      await waitForState(win, (s) => MAX.every((m) => s.includes(m)), 'maximised');
      // The button asks the app whether it is maximised: wait until GTK has heard it too.
      await waitFor(() => app.js('return window.runtime.WindowIsMaximised()'), 'the app to see itself maximised', 5000);
      // And until the page is laid out at that size: a click aimed from the
      // button's place before the resize can miss it.
      const maximised = await geometry(win);
      await waitFor(async () => (await app.js('return window.innerWidth')) === maximised.width, 'the page laid out maximised', 5000);
      await maximise.click();
      await waitForState(win, (s) => !MAX.some((m) => s.includes(m)), 'restored');
      // Likewise before the next click: aimed from the maximised layout, it
      // would land outside the restored window.
      const restored = await geometry(win);
      await waitFor(async () => (await app.js('return window.innerWidth')) === restored.width, 'the page laid out restored', 5000);

      // Clicked through X: a WebDriver click waits for a drawing that a minimised window never makes.
      await app.xClick(await app.find('button[aria-label="Minimise"]'));
      await waitForState(win, (s) => s.includes(HIDDEN), 'minimised');
      await activate(win);
      await waitForState(win, (s) => !s.includes(HIDDEN), 'shown again');

      app.expectExit();
      await app.xClick(await app.find('button[aria-label="Close"]'));
      await waitFor(async () => (await findWindows('Kestrel')).length === 0, 'the window to close', 5000);
    },
    { prepare },
  );
});
