// Where things are, for the end-to-end flows and the demo. Every value can be
// overridden from the environment (scripts/e2e.sh sets them).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const ROOT = path.resolve(here, '..', '..', '..');
export const BUILD_DIR = process.env.KESTREL_E2E_BUILD_DIR || path.join(ROOT, 'build', 'e2e');
export const APP = process.env.KESTREL_E2E_APP || path.join(BUILD_DIR, 'src', 'app', 'kestrel');
export const HEADLESS = process.env.KESTREL_E2E_HEADLESS || path.join(BUILD_DIR, 'tools', 'headless', 'kestrel_headless');
export const FAKE_PORT = Number(process.env.KESTREL_E2E_FAKE_PORT || 18765);
export const FAKE_URL = `http://127.0.0.1:${FAKE_PORT}`;
export const FAKE_KEY = process.env.KESTREL_E2E_FAKE_KEY || 'e2e-key';
export const SHOT_DIR = process.env.KESTREL_E2E_SHOT_DIR || path.join(ROOT, 'build', 'e2e-screenshots');
export const LOG_DIR = process.env.KESTREL_E2E_LOG_DIR || path.join(ROOT, 'build', 'e2e-logs');
export const FIXTURES = path.join(here, 'fixtures');

// The window's title, and the title of the native file dialog.
export const WINDOW_TITLE = 'Kestrel';
export const DIALOG_TITLE = '选择文件';
