// Throw-away home folders: one per flow, optionally pre-seeded through the
// real engine and store (the headless driver), and read back with sqlite3.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { randomUUID } from 'node:crypto';
import { awayFromMidnight } from './clock.mjs';
import { FAKE_KEY, FAKE_URL, HEADLESS } from './env.mjs';

const run = promisify(execFile);

export function makeHome(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `kestrel-e2e-${name}-`));
}

export function removeHome(home) {
  fs.rmSync(home, { recursive: true, force: true });
}

export const dbPath = (home) => path.join(home, '.kestrel_talk', 'app.db');

/** Settings as the page saves them, with the fake server's key. */
export function settings(overrides = {}) {
  return {
    uuid: randomUUID(),
    lastModified: Date.now(),
    provider: '',
    apikey: FAKE_KEY,
    endPoint: '',
    defaultModel: 'gemini-flash-latest',
    systemInstruction: '',
    sessionLoadModel: 1,
    newSessionModelUseDefault: true,
    autoGenSessionName: false,
    genSessionNameAfter: 2,
    maxOutputToken: 65536,
    temprature: 0.7,
    topP: 0.95,
    Harassment: 0,
    HateSpeech: 0,
    SexuallyExplicit: 0,
    Dangerous: 0,
    CivicIntegrity: 5,
    ...overrides,
  };
}

/**
 * Runs engine calls in the home folder through kestrel_headless, one at a
 * time, with API keys in the (test session's) Secret Service. `calls` are
 * [method, ...args] of the engine object. Returns the output lines: results,
 * errors and events.
 */
export async function engineCalls(home, calls, { endpoint = FAKE_URL } = {}) {
  const input = calls.map(([method, ...args], i) => JSON.stringify({ id: i + 1, object: 'client', method, args })).join('\n') + '\n';
  const child = spawn(
    HEADLESS,
    ['--serial', '--keyring=secret', `--data-dir=${path.join(home, '.kestrel_talk')}`, `--endpoint=${endpoint}`],
    { env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'pipe'] },
  );
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  child.stdin.end(input);
  const code = await new Promise((resolve) => child.on('close', resolve));
  if (code !== 0) throw new Error(`kestrel_headless exited with ${code}: ${err}`);
  const lines = out
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
  const failed = lines.filter((l) => 'error' in l);
  if (failed.length) throw new Error(`seeding failed: ${JSON.stringify(failed)}`);
  return lines;
}

/**
 * Stores settings and, for each entry of `conversations`, a session holding
 * those prompts (answered by the fake server). Returns the session UUIDs in
 * order of creation. Close to midnight it first waits for the new day, so
 * that the sessions are still today's when the flow asserts.
 */
export async function seed(home, config, conversations = []) {
  // Sessions stored now are listed under today: not just before midnight.
  if (conversations.length) await awayFromMidnight();
  const calls = [['SaveOrUpdateConfig', config]];
  if (conversations.length) calls.push(['Init']);
  for (const prompts of conversations) {
    calls.push(['CreateNewSession']);
    for (const p of prompts) calls.push(['SendMessageStream', p]);
  }
  const lines = await engineCalls(home, calls);
  const ids = [];
  for (const l of lines) if (l.event === 'set-session-id' && !ids.includes(l.args[0])) ids.push(l.args[0]);
  return ids;
}

/** Rows of a query on the home folder's app.db. */
export async function query(home, sql) {
  const { stdout } = await run('sqlite3', ['-json', dbPath(home), sql], { timeout: 10000 });
  return stdout.trim() ? JSON.parse(stdout) : [];
}

/** Quotes a text for an SQL literal. */
export const lit = (s) => `'${String(s).replaceAll("'", "''")}'`;
