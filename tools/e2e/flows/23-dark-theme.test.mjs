// The theme: the page follows the desktop (light under a bare X server) until
// the user picks dark in the header's theme menu; the page, its sidebar and
// the web view's prefers-color-scheme (which the window's GTK parts follow
// too) turn dark, and the choice is restored at the next start with the same
// home. Saves the main screens in both themes.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { makeHome, removeHome, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';
import { waitForWindow } from '../lib/x11.mjs';

/** What decides whether the page looks dark: the root's class, the computed
 * backgrounds of the body, the sidebar and the header (relative luminance),
 * and what the web view says the colour scheme is. */
const look = (app) =>
  app.js(`
    const lum = (el) => {
      const m = getComputedStyle(el).backgroundColor.match(/[\\d.]+/g).map(Number);
      const c = m.slice(0, 3).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    return {
      dark: document.documentElement.classList.contains('dark'),
      body: lum(document.body),
      sidebar: lum(document.querySelector('[data-testid=session-sidebar]')),
      header: lum(document.querySelector('[data-testid=chat-header]')),
      prefersDark: matchMedia('(prefers-color-scheme: dark)').matches,
      choice: document.querySelector('[data-testid=theme-button]').getAttribute('data-theme-choice'),
    };`);

const isDark = (l) => l.dark && l.body < 0.05 && l.sidebar < 0.05 && l.header < 0.05;
const isLight = (l) => !l.dark && l.body > 0.8 && l.sidebar > 0.8 && l.header > 0.8;

async function chooseTheme(app, value) {
  await (await app.find('[data-testid=theme-button]')).click();
  await (await app.visible(`[data-testid=theme-menu] [role=menuitemradio][data-theme-value=${value}]`)).click();
  await waitFor(async () => (await look(app)).choice === value, `the ${value} theme chosen`, 10000);
  await waitFor(async () => !(await app.js('return !!document.querySelector("[data-testid=theme-menu]")')), 'the menu closed', 10000);
}

async function toggleSidebar(app, hidden) {
  await (await app.find('button[aria-label="Toggle sidebar"]')).click();
  await waitFor(
    () =>
      app.js(
        `return document.querySelector('[data-testid=session-sidebar]').getBoundingClientRect().width === arguments[0]`,
        hidden ? 0 : 208,
      ),
    hidden ? 'the sidebar hidden' : 'the sidebar shown',
    10000,
  );
}

/** The main screens in the current theme, named `23-<theme>-<screen>.png`. */
async function shootScreens(app, theme, [rich, extras]) {
  await app.openSession(rich, 15000);
  await waitFor(
    () =>
      app.js(
        'return !!document.querySelector("[data-testid=message-list] .katex") && !!document.querySelector("[data-testid=code-block]") && !!document.querySelector("[data-testid=message-list] table")',
      ),
    'code, table and maths drawn',
    20000,
  );
  // The table at the top of the view, the code blocks and maths under it.
  // Entries above it may still change height as the list settles and move
  // it, so the shot is taken again until the table was in view both before
  // and after it.
  const tableTop = () => app.js(`return document.querySelector('[data-testid=message-list] table').getBoundingClientRect().top`);
  const inView = (top) => top > 0 && top < 120;
  await waitFor(
    async () => {
      const before = await app.js(`const t = document.querySelector('[data-testid=message-list] table');
        // A wheel turn ends the list's own scroll to the bottom, as the user's would.
        document.querySelector('[data-testid=message-list]').dispatchEvent(new WheelEvent('wheel', { deltaY: -40, bubbles: true }));
        t.scrollIntoView({ block: 'start' });
        return t.getBoundingClientRect().top;`);
      if (!inView(before)) return false;
      await app.shot(`23-${theme}-reply-code-table-maths.png`);
      return inView(await tableTop());
    },
    'a shot with the table at the top of the view',
    30000,
  );
  await toggleSidebar(app, true);
  await app.shot(`23-${theme}-sidebar-hidden.png`);
  await toggleSidebar(app, false);

  await app.openSession(extras, 15000);
  await waitFor(
    () => app.js('return !!document.querySelector("[data-testid=search-suggestions][data-loaded=true]")'),
    'the search suggestions drawn',
    20000,
  );
  await app.shot(`23-${theme}-thinking-and-suggestions.png`);

  await (await app.find('[data-testid=theme-button]')).click();
  await app.visible('[data-testid=theme-menu]');
  await app.shot(`23-${theme}-theme-menu.png`);
  await app.escape();
  await waitFor(async () => !(await app.js('return !!document.querySelector("[data-testid=theme-menu]")')), 'the menu closed', 10000);

  await (await app.find('button[aria-label="设置"]')).click();
  await app.dialog();
  await waitFor(
    () => app.js('const d = document.querySelector("[role=dialog]"); return d && d.getAnimations().length === 0'),
    'the sheet in place',
    10000,
  );
  await app.shot(`23-${theme}-settings-sheet.png`);
  await app.escape();
  await app.noDialog();

  const [row] = await app.findAll(`[data-testid=session-row][data-uuid="${rich}"]`);
  await app.xClick(row, 3);
  await app.visible('[data-testid=session-menu]');
  await (await app.button('删除会话', { within: '[data-testid=session-menu]' })).click();
  await app.dialog();
  await app.visible('[data-testid=delete-question]');
  await waitFor(
    () => app.js('const d = document.querySelector("[role=dialog]"); return d && d.getAnimations().length === 0'),
    'the dialog in place',
    10000,
  );
  await app.shot(`23-${theme}-delete-dialog.png`);
  await (await app.button('取消', { within: '[role="dialog"]' })).click();
  await app.noDialog();
}

test('dark theme: chosen in the header, applied to page and host, restored at the next start', async () => {
  const home = makeHome('23-dark-theme');
  try {
    const sessions = await seed(home, settings(), [
      ['[[markdown]] show me everything'],
      ['[[thinking]] think first', '[[search_entry]] search too'],
    ]);
    assert.equal(sessions.length, 2);
    await withApp(
      '23-dark-theme-choose',
      async (app) => {
        await waitForWindow('Kestrel', { visible: true });
        // Nothing chosen and a desktop without a dark preference: light.
        const first = await look(app);
        assert.equal(first.choice, 'system');
        assert.equal(first.prefersDark, false);
        assert.ok(isLight(first), `light at first start: ${JSON.stringify(first)}`);
        await shootScreens(app, 'light', sessions);

        await chooseTheme(app, 'dark');
        const dark = await waitFor(
          async () => {
            const l = await look(app);
            return isDark(l) && l.prefersDark ? l : null;
          },
          'the page and the web view dark',
          15000,
        );
        assert.equal(dark.choice, 'dark');
        await shootScreens(app, 'dark', sessions);
      },
      { home },
    );
    await withApp(
      '23-dark-theme-restart',
      async (app) => {
        await waitForWindow('Kestrel', { visible: true });
        // The page is dark as soon as it is there, and tells the host again.
        const l = await look(app);
        assert.ok(isDark(l), `dark after the restart: ${JSON.stringify(l)}`);
        assert.equal(l.choice, 'dark');
        await waitFor(async () => (await look(app)).prefersDark, 'the web view dark again', 15000);
        // Back to the desktop's preference: light again, for page and host.
        await chooseTheme(app, 'system');
        await waitFor(
          async () => {
            const s = await look(app);
            return isLight(s) && !s.prefersDark;
          },
          'light again with the desktop',
          15000,
        );
      },
      { home },
    );
  } finally {
    removeHome(home);
  }
});
