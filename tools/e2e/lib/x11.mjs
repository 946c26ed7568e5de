// The X side of the window, which WebDriver cannot see: visibility, position,
// window-manager state, and typing into the native file dialog (xdotool).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { DIALOG_TITLE, WINDOW_TITLE } from './env.mjs';

const run = promisify(execFile);

async function tool(cmd, args) {
  try {
    const { stdout } = await run(cmd, args, { timeout: 10000 });
    return stdout.trim();
  } catch (e) {
    // xdotool search exits 1 when nothing matches; any other failure (of
    // search or of another tool) is a real one.
    if (e.code === 1 && cmd === 'xdotool' && args[0] === 'search') return '';
    throw e;
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Window ids whose title is exactly `title`; only mapped ones when `visible`. */
export async function findWindows(title = WINDOW_TITLE, { visible = false } = {}) {
  const args = ['search'];
  if (visible) args.push('--onlyvisible');
  args.push('--name', `^${title}$`);
  const out = await tool('xdotool', args);
  return out ? out.split('\n').filter(Boolean) : [];
}

export async function isVisible(title = WINDOW_TITLE) {
  return (await findWindows(title, { visible: true })).length > 0;
}

export async function waitForWindow(title, { visible = true, timeout = 10000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const ids = await findWindows(title, { visible });
    if (ids.length) return ids[0];
    if (Date.now() > end) throw new Error(`no ${visible ? 'visible ' : ''}window "${title}" after ${timeout} ms`);
    await sleep(50);
  }
}

/** Position and size of the window, in root coordinates. */
export async function geometry(id) {
  const out = await tool('xdotool', ['getwindowgeometry', '--shell', id]);
  const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

/** The _NET_WM_STATE atoms the window manager has set on the window. */
export async function netWmState(id) {
  const out = await tool('xprop', ['-id', id, '_NET_WM_STATE']);
  const m = out.match(/=\s*(.*)$/);
  return m
    ? m[1]
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean)
    : [];
}

/** Polls until `check(state)` holds for the window's _NET_WM_STATE. */
export async function waitForState(id, check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const state = await netWmState(id);
    if (check(state)) return state;
    if (Date.now() > end) throw new Error(`window state never became ${what}; it is [${state.join(', ')}]`);
    await sleep(50);
  }
}

/** Answers the native file dialog with a path: type it, then Return. A save
 * dialog (another title) proposes a name, which the path replaces. */
export async function answerFileDialog(filePath, title = DIALOG_TITLE) {
  const id = await waitForWindow(title, { visible: true, timeout: 10000 });
  await tool('xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await sleep(200);
  if (title !== DIALOG_TITLE) await tool('xdotool', ['key', 'ctrl+a']);
  // A leading "/" opens the location entry.
  await tool('xdotool', ['type', '--delay', '20', filePath]);
  await sleep(200);
  await tool('xdotool', ['key', 'Return']);
  const end = Date.now() + 5000;
  while ((await findWindows(title, { visible: true })).length) {
    if (Date.now() > end) throw new Error('the file dialog did not close');
    await sleep(50);
  }
}

/** Presses the left button at a root point, moves by (dx, dy) in steps, releases. */
export async function drag(x, y, dx, dy, steps = 10) {
  await tool('xdotool', ['mousemove', String(x), String(y)]);
  await sleep(100);
  await tool('xdotool', ['mousedown', '1']);
  await sleep(100);
  for (let i = 0; i < steps; i++) {
    await tool('xdotool', ['mousemove_relative', '--', String(Math.round(dx / steps)), String(Math.round(dy / steps))]);
    await sleep(30);
  }
  await tool('xdotool', ['mouseup', '1']);
}

/** Moves the pointer to a root point. */
export async function moveTo(x, y) {
  await tool('xdotool', ['mousemove', String(x), String(y)]);
}

/** Clicks a mouse button at a root point (3 = right button). */
export async function clickAt(x, y, button = 1) {
  await tool('xdotool', ['mousemove', String(x), String(y)]);
  await sleep(100);
  await tool('xdotool', ['click', String(button)]);
}

/** Raises and focuses a window through the window manager (also un-minimises it). */
export async function activate(id) {
  await tool('xdotool', ['windowactivate', id]);
}

/** Presses keys through X, as a keyboard does, into the focused window
 * (xdotool names: "ctrl+n", "ctrl+comma", "Escape", "Tab", "shift+Tab"). */
export async function pressKeys(...combos) {
  for (const combo of combos) await tool('xdotool', ['key', '--clearmodifiers', combo]);
}

/** A screenshot of one window as X shows it. */
export async function screenshotWindow(id, file) {
  await tool('import', ['-window', id, file]);
}
