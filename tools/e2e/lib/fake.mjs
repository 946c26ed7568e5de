// The fake Gemini server's own routes: what it has recorded, and forgetting it.
import { FAKE_URL } from './env.mjs';

export async function resetRequests() {
  const res = await fetch(`${FAKE_URL}/__fake/reset`, { method: 'POST' });
  if (!res.ok) throw new Error(`fake server reset: HTTP ${res.status}`);
}

export async function requests() {
  const res = await fetch(`${FAKE_URL}/__fake/requests`);
  if (!res.ok) throw new Error(`fake server requests: HTTP ${res.status}`);
  return res.json();
}

// The streamGenerateContent requests, oldest first, with their bodies parsed.
export async function streamRequests() {
  return (await requests())
    .filter((r) => r.method === 'POST' && /:streamGenerateContent$/.test(r.path))
    .map((r) => ({ ...r, json: typeof r.body === 'string' ? JSON.parse(r.body) : r.body }));
}

// The text of the last user turn of a request body.
export function lastUserText(body) {
  const turns = (body.contents || []).filter((c) => (c.role || 'user') === 'user');
  const last = turns[turns.length - 1];
  return last ? (last.parts || []).map((p) => p.text || '').join('') : '';
}

// The one recorded chat request whose last user turn contains `needle`.
export async function requestFor(needle) {
  const all = await streamRequests();
  const found = all.filter((r) => lastUserText(r.json).includes(needle));
  if (found.length !== 1) {
    const seen = all.map((r) => JSON.stringify(lastUserText(r.json))).join(', ');
    throw new Error(`expected one request for "${needle}", found ${found.length} among: ${seen}`);
  }
  return found[0];
}
