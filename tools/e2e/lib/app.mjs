// One Kestrel window under WebKitWebDriver: a driver process of its own with
// the flow's home folder, a WebDriver session that starts the app with
// --automation, and helpers that read the page the way the user sees it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { Builder, By, Key, until } from 'selenium-webdriver';
import { APP, LOG_DIR, SHOT_DIR, WINDOW_TITLE } from './env.mjs';
import { clickAt, findWindows, geometry, moveTo, screenshotWindow } from './x11.mjs';

export { By, Key, until };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url, child, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      /* not listening yet */
    }
    if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
    await sleep(50);
  }
}

// The apps of the running flow, watched: one that dies (a crash, a kill)
// fails every wait and page call of the flow at once, saying so, instead of
// letting it run into its timeouts or a driver that no longer answers. A flow
// that ends the app on purpose says so first (`expectExit`).
const watched = new Set();

/** Whether a process has ended (gone, or a zombie its parent has not reaped). */
export function processEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] === 'Z';
  } catch {
    return true;
  }
}

function throwIfAnAppDied() {
  for (const app of watched) app.life.signal.throwIfAborted();
}

/** Polls `fn` until it returns a truthy value; returns that value. */
export async function waitFor(fn, what, timeout = 10000, every = 50) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    throwIfAnAppDied();
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ''}`);
    await sleep(every);
  }
}

export class App {
  constructor(name, home, driverProcess, driver) {
    this.name = name;
    this.home = home;
    this.process = driverProcess;
    this.driver = driver;
  }

  /**
   * Starts the app in `home`, with a WebKitWebDriver of its own; `env` is
   * added to the environment of both (the app inherits the driver's).
   */
  static async launch(name, home, env = {}) {
    fs.mkdirSync(LOG_DIR, { recursive: true });
    const log = fs.openSync(path.join(LOG_DIR, `${name}.log`), 'w');
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      // The web view's own storage (localStorage, caches) lives under the
      // flow's home, so that what one flow's page keeps (the chosen
      // language) does not reach the next flow.
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, '.local', 'share'),
        XDG_CACHE_HOME: path.join(home, '.cache'),
        ...env,
      },
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    const url = `http://127.0.0.1:${port}`;
    try {
      await waitForDriver(url, child);
      const driver = await new Builder()
        .usingServer(url)
        // A connection per command. selenium-webdriver sends a command once
        // more when its connection fails (ECONNRESET and the like); on a
        // kept-alive connection that the driver closes under load, a command
        // it had already run (keys typed) would then run twice.
        .usingHttpAgent(new http.Agent({ keepAlive: false }))
        .withCapabilities({
          browserName: 'kestrel',
          // Commands do not wait for a page load: the timing flows watch a reload as it happens.
          pageLoadStrategy: 'none',
          'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] },
        })
        .build();
      const app = new App(name, home, child, driver);
      app.watch();
      await app.waitForPage();
      return app;
    } catch (e) {
      child.kill('SIGTERM');
      throw e;
    }
  }

  /** Watches the app that the driver started (its child named kestrel). */
  watch() {
    const controller = new AbortController();
    this.life = { signal: controller.signal, timer: null };
    const pid = fs
      .readdirSync('/proc')
      .filter((n) => /^\d+$/.test(n))
      .find((n) => {
        try {
          const stat = fs.readFileSync(`/proc/${n}/stat`, 'utf8');
          const close = stat.lastIndexOf(')');
          return stat.slice(stat.indexOf('(') + 1, close) === 'kestrel' && Number(stat.slice(close + 2).split(' ')[1]) === this.process.pid;
        } catch {
          return false;
        }
      });
    if (!pid) return;
    this.pid = Number(pid);
    this.life.timer = setInterval(() => {
      if (!processEnded(this.pid)) return;
      clearInterval(this.life.timer);
      controller.abort(new Error(`the app ${this.name} (pid ${this.pid}) died`));
    }, 100);
    this.life.timer.unref();
    watched.add(this);
  }

  /** The app is about to end on purpose (its window closed): no longer a failure. */
  expectExit() {
    if (this.life?.timer) clearInterval(this.life.timer);
    watched.delete(this);
  }

  /** What `start()` gives, or the app's death if that comes first. */
  whileAlive(start) {
    if (!watched.has(this)) return start();
    const signal = this.life.signal;
    if (signal.aborted) return Promise.reject(signal.reason);
    const promise = start();
    return new Promise((resolve, reject) => {
      const onDeath = () => reject(signal.reason);
      signal.addEventListener('abort', onDeath, { once: true });
      promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onDeath));
    });
  }

  /** Ends the session (closing the app) and stops the driver. */
  async close() {
    this.expectExit();
    try {
      await Promise.race([this.driver.quit(), sleep(5000)]);
    } catch {
      /* the app may already have quit */
    }
    if (this.process.exitCode === null) {
      this.process.kill('SIGTERM');
      await Promise.race([new Promise((r) => this.process.once('exit', r)), sleep(3000)]);
      if (this.process.exitCode === null) this.process.kill('SIGKILL');
    }
  }

  /**
   * Waits until the page answers input itself. The start-up script draws the
   * first view before the page's script runs and holds what is clicked or
   * typed meanwhile, to play it to the page later: a step taken then would
   * see its effect only some time after it returned.
   */
  async waitForPage() {
    await waitFor(
      () =>
        this.driver.executeScript(
          'return !!document.querySelector("[data-testid=chat-panel]") && performance.getEntriesByName("kestrel-page-running").length > 0',
        ),
      'the page to run',
      20000,
    );
  }

  js(script, ...args) {
    return this.whileAlive(() => this.driver.executeScript(script, ...args));
  }

  // Not raced with the app's life: a WebElementPromise is also the element
  // (`app.find(css).click()`); waits and scripts tell the death.
  find(css) {
    return this.driver.findElement(By.css(css));
  }

  findAll(css) {
    return this.driver.findElements(By.css(css));
  }

  /** The drawn text of the first element matching css ("" when there is none). */
  text(css) {
    return this.js('const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : ""', css);
  }

  testId(id) {
    return this.find(`[data-testid="${id}"]`);
  }

  /** Waits for an element that is displayed. */
  async visible(css, timeout = 10000) {
    return waitFor(
      async () => {
        for (const el of await this.findAll(css)) if (await el.isDisplayed()) return el;
        return null;
      },
      `a visible ${css}`,
      timeout,
    );
  }

  /** Waits for a displayed button (or menu item) whose text is exactly `text`. */
  async button(text, { within = 'body', role = 'button', timeout = 10000 } = {}) {
    const sel = role === 'button' ? `${within} button` : `${within} [role="${role}"]`;
    return waitFor(
      async () => {
        const i = await this.js(
          `return [...document.querySelectorAll(arguments[0])].findIndex((e) => e.innerText.trim() === arguments[1] && e.getClientRects().length > 0)`,
          sel,
          text,
        );
        return i >= 0 ? (await this.findAll(sel))[i] : null;
      },
      `a ${role} "${text}"`,
      timeout,
    );
  }

  /** The open dialog or sheet (Radix sets role="dialog" and data-state="open"). */
  dialog(timeout = 10000) {
    return this.visible('[role="dialog"][data-state="open"]', timeout);
  }

  async noDialog(timeout = 5000) {
    await waitFor(
      // Gone from the document: while it slides out it still takes the clicks.
      async () => (await this.findAll('[role="dialog"]')).length === 0,
      'the dialog to close',
      timeout,
    );
  }

  /**
   * Starts noting whether an element matching `css` is ever in the page, so a
   * flow can ask afterwards (`seen`) about something that may come and go
   * faster than a poll sees it on a busy machine.
   */
  watchFor(css) {
    return this.js(
      `
      const css = arguments[0];
      const seen = (window.__kestrelSeen ??= {});
      seen[css] = !!document.querySelector(css);
      if (!seen[css]) {
        const o = new MutationObserver(() => {
          if (document.querySelector(css)) { seen[css] = true; o.disconnect(); }
        });
        o.observe(document.documentElement, { childList: true, subtree: true });
      }`,
      css,
    );
  }

  seen(css) {
    return this.js('return !!window.__kestrelSeen?.[arguments[0]]', css);
  }

  /**
   * Presses the dialog button `text`, then, as soon as the page has marked
   * the dialog closed (it still fades out), asks what a pointer at the middle
   * of `target` would hit. The close is looked for in the microtasks right
   * after the click (where the view applies it) and then in zero-delay
   * timers, so no frame, and so no end of the fade, can pass first however
   * slow the frames are. Returns { closing, reaches }: whether a closing
   * dialog was still in the page, and whether the hit was `target` (or
   * inside it) rather than the fading overlay.
   */
  hitWhileClosing(text, target) {
    return this.driver.executeAsyncScript(
      `
      const [text, target, done] = arguments;
      const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.innerText.trim() === text);
      if (!button) return done({ error: 'no dialog button ' + text });
      const closingDialog = () => document.querySelector('[role="dialog"][data-state="closed"]');
      const probe = () => {
        const el = document.querySelector(target);
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        done({ closing: !!closingDialog(), reaches: !!hit && el.contains(hit) });
      };
      const started = Date.now();
      let microtasks = 0;
      const look = () => {
        if (closingDialog()) return probe();
        if (!document.querySelector('[role="dialog"]') || Date.now() - started > 5000) return done({ closing: false, reaches: false });
        if (++microtasks < 50) queueMicrotask(look);
        else setTimeout(look, 0);
      };
      button.click();
      queueMicrotask(look);`,
      text,
      target,
    );
  }

  /** The drawn entries of the message list, as { role, text }. */
  messages() {
    return this.js(`
      return [...document.querySelectorAll('[data-testid=message-list] [data-role]')].map((e) => ({
        role: e.getAttribute('data-role'), text: e.innerText }));`);
  }

  async lastReply() {
    const els = await this.findAll('[data-testid=message-list] [data-role=model]');
    if (!els.length) throw new Error('no reply drawn');
    return els[els.length - 1];
  }

  /** Waits until the last reply has its copy row, i.e. the stream finished. */
  async waitForFinishedReply(count, timeout = 15000) {
    return waitFor(
      () =>
        this.js(
          `const r = document.querySelectorAll('[data-testid=message-list] [data-role=model]');
           if (r.length !== arguments[0]) return null;
           const last = r[r.length - 1];
           const done = !!last.querySelector(':scope > div:not([hidden]) > div.border-t > button');
           return done && !document.querySelector('[data-testid=loading]') ? last.innerText : null;`,
          count,
        ),
      `reply ${count} to finish`,
      timeout,
    );
  }

  /**
   * Empties a text field by keyboard: End, then Backspace for every character
   * (WebKitWebDriver does not apply modifier keys such as Control+A).
   */
  async clearField(el) {
    const length = await this.js('return arguments[0].value.length', el);
    await el.click();
    await el.sendKeys(Key.END, ...Array(length).fill(Key.BACK_SPACE));
  }

  /**
   * A real click (through X) in the middle of an element. Used for the right
   * button (WebDriver's own context click also clicks with the left button
   * here) and for clicks that end the app (WebDriver's click then fails).
   */
  async xClick(el, button = 1) {
    const rect = await el.getRect();
    const [id] = await findWindows(WINDOW_TITLE, { visible: true });
    const win = await geometry(id);
    await clickAt(Math.round(win.x + rect.x + rect.width / 2), Math.round(win.y + rect.y + rect.height / 2), button);
  }

  /** Moves the real pointer (through X) to the middle of an element, as a
   * hover does. */
  async xHover(el) {
    const rect = await el.getRect();
    const [id] = await findWindows(WINDOW_TITLE, { visible: true });
    const win = await geometry(id);
    await moveTo(Math.round(win.x + rect.x + rect.width / 2), Math.round(win.y + rect.y + rect.height / 2));
  }

  /** Presses Escape where the keyboard focus is (closes menus and dialogs). */
  async escape() {
    await this.js(`(document.activeElement || document.body).dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true, cancelable: true }))`);
  }

  /** Types a prompt in the composer and presses Enter. */
  async send(text) {
    const input = this.testId('composer-input');
    await this.type(input, text);
    await input.sendKeys(Key.ENTER);
  }

  /**
   * Types into an empty text field, one key at a time: each key is sent once
   * the field has seen the one before (its keydown, counted on the field;
   * modifier keys such as Shift are not counted),
   * so no key waits behind a busy page while the next command runs, and a
   * key that went astray is known at once. On a busy machine
   * WebKitWebDriver now and then drops a key or its Shift: a key the field
   * never saw is sent once more, a wrong one is taken back and sent again.
   * Ends when the field holds the whole text.
   */
  async type(el, text) {
    await el.click();
    await this.js(
      `const el = arguments[0];
       const modifiers = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph']);
       if (!el.__keysSeen) { el.__keysSeen = []; el.addEventListener('keydown', (e) => { if (!modifiers.has(e.key)) el.__keysSeen.push(e.key); }, true); }`,
      el,
    );
    const seenSince = (n) => this.js('return arguments[0].__keysSeen.slice(arguments[1])', el, n);
    const state = () => this.js('return [document.activeElement === arguments[0], arguments[0].__keysSeen.length]', el);
    for (const ch of text) {
      for (let attempt = 1; ; attempt++) {
        let [focused, before] = await state();
        if (!focused) {
          console.log(`# typing "${text}": the field lost the focus; clicking it again`);
          await el.click();
          [, before] = await state();
        }
        await el.sendKeys(ch);
        const keys = await waitFor(async () => {
          const k = await seenSince(before);
          return k.length ? k : null;
        }, `the key "${ch}" of "${text}" in the field`).catch(() => []);
        if (keys.length === 1 && keys[0] === ch) break;
        if (attempt === 3) throw new Error(`typing "${text}": the key "${ch}" reached the field as ${JSON.stringify(keys)}`);
        console.log(`# typing "${text}": the key "${ch}" reached the field as ${JSON.stringify(keys)}; sending it again`);
        for (let i = 0; i < keys.length; i++) await el.sendKeys(Key.BACK_SPACE);
      }
    }
    const value = () => this.js('return arguments[0].value', el);
    await waitFor(async () => (await value()) === text, `the field to hold "${text}"`, 5000).catch(async (e) => {
      throw new Error(`${e.message}: it holds ${JSON.stringify(await value())}`);
    });
  }

  /** Session rows of the sidebar as { uuid, name, current }. */
  sessionRows() {
    return this.js(`
      return [...document.querySelectorAll('[data-testid=session-row]')].map((e) => ({
        uuid: e.getAttribute('data-uuid'), name: e.innerText.trim(),
        current: e.getAttribute('aria-current') === 'true' }));`);
  }

  /**
   * Opens the session `uuid` as the user does: waits for its sidebar row,
   * clicks it, and waits until the row is the highlighted one.
   */
  async openSession(uuid, timeout = 10000) {
    const row = await this.visible(`[data-testid=session-row][data-uuid="${uuid}"]`, timeout);
    await row.click();
    await waitFor(async () => (await this.sessionRows()).find((r) => r.uuid === uuid)?.current, `the session ${uuid} highlighted`, timeout);
  }

  /** The sidebar as drawn: group headers and rows, in order. */
  sidebarLines() {
    return this.js(`
      return [...document.querySelectorAll('[data-testid=session-list] > li')].map((e) =>
        (e.getAttribute('data-testid') === 'session-row' ? 'row:' : 'group:') + e.innerText.trim());`);
  }

  /** Saves a screenshot of the window (as X draws it) under the screenshot folder. */
  async shot(file) {
    fs.mkdirSync(SHOT_DIR, { recursive: true });
    // Let the page finish its drawing first.
    await this.js('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
    await sleep(400);
    const out = path.join(SHOT_DIR, file);
    const [id] = await findWindows(WINDOW_TITLE, { visible: true });
    if (!id) throw new Error('no visible window to capture');
    await screenshotWindow(id, out);
    return out;
  }
}
