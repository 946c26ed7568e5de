// Whatever the user does while a reply streams, each reply stays in the
// conversation it belongs to, on screen and in app.db: opening another
// session or starting a new one mid-reply leaves the reply out of what is
// shown, and it is stored with its own session; a second prompt sent while
// a reply streams is drawn as its own entry and gets its own reply.
import assert from 'node:assert/strict';
import test from 'node:test';
import { waitFor } from '../lib/app.mjs';
import { lit, query, seed, settings } from '../lib/home.mjs';
import { withApp } from '../lib/flow.mjs';

// A reply of CHUNKS pieces, DELAY ms apart: long enough to act while it streams.
const CHUNKS = 16;
const SLOW = (name) => `[[text chunks=${CHUNKS} delay_ms=300]] ${name}`;
const LAST_CHUNK = `This is chunk ${CHUNKS} of ${CHUNKS}.`;

/** The stored records of a session, oldest first. */
const records = (home, session) =>
  query(home, `SELECT role, message, finished FROM message_records WHERE uuid = ${lit(session)} ORDER BY id`);

/** Waits until the stored records of `session` number `count`, the last
 * reply finished (the prompt and the reply so far are stored while it
 * streams; the reply is stored whole when it ends). */
const storedCount = (home, session, count, what) =>
  waitFor(
    async () => {
      const rows = await records(home, session);
      return rows.length === count && rows[count - 1].finished === 1 ? true : null;
    },
    what,
    30000,
    200,
  );

/** Waits for the last reply on screen to show its first piece. */
const replyStarted = (app) =>
  waitFor(
    async () => (await app.messages()).some((m) => m.role === 'model' && /This is chunk 1 of/.test(m.text)),
    'the reply to start',
    15000,
    20,
  );

test('a reply stays in its session when another one is opened or a new one started mid-reply', async () => {
  let other;
  const prepare = async (home) => {
    [other] = await seed(home, settings(), [['the other question']]);
  };
  await withApp(
    '13-replies-in-place',
    async (app, home) => {
      const otherRow = async () => {
        const i = (await app.sessionRows()).findIndex((r) => r.uuid === other);
        return i >= 0 ? (await app.findAll('[data-testid=session-row]'))[i] : null;
      };
      const otherShown = async () => {
        const m = await app.messages();
        return m.length === 2 && /the other question/.test(m[0].text) && !m.some((e) => /This is chunk/.test(e.text));
      };

      // 1. A slow reply in a new session; the other session is opened mid-reply.
      await app.send(SLOW('first slow'));
      await replyStarted(app);
      const session = await waitFor(async () => (await app.sessionRows()).find((r) => r.current)?.uuid, 'the new session listed');
      assert.notEqual(session, other);
      await (await waitFor(otherRow, 'the other session row')).click();
      await waitFor(otherShown, 'the other session on screen');
      await storedCount(home, session, 2, 'the slow reply stored');
      assert.ok(await otherShown(), 'no piece of the slow reply was drawn into the other session');
      assert.equal((await app.findAll('[data-testid=loading]')).length, 0, 'no loading indicator');
      assert.equal((await records(home, other)).length, 2, 'the other session holds its own records only');

      // Reopening the first session shows the whole reply.
      await (
        await waitFor(async () => {
          const i = (await app.sessionRows()).findIndex((r) => r.uuid === session);
          return i >= 0 ? (await app.findAll('[data-testid=session-row]'))[i] : null;
        }, 'the first session row')
      ).click();
      const reopened = await waitFor(async () => {
        const m = await app.messages();
        return m.length === 2 && m[1].text.includes(LAST_CHUNK) ? m : null;
      }, 'the first session reopened');
      assert.match(reopened[0].text, /first slow/);

      // 2. Another slow reply there; a new session is started mid-reply.
      await app.send(SLOW('second slow'));
      await waitFor(async () => (await app.messages()).length === 4, 'the second prompt and its reply', 15000, 20);
      await waitFor(async () => /This is chunk 1 of/.test((await app.messages())[3]?.text ?? ''), 'the second reply to start', 15000, 20);
      await (await app.find('button[aria-label="New session"]')).click();
      await waitFor(async () => (await app.messages()).length === 0, 'the new session, empty');
      await storedCount(home, session, 4, 'the second slow reply stored');
      assert.deepEqual(await app.messages(), [], 'no piece of the reply was drawn into the new session');
      assert.equal((await app.findAll('[data-testid=loading]')).length, 0, 'no loading indicator');

      // Both replies are stored whole, in their own session, in order.
      const stored = await records(home, session);
      assert.deepEqual(
        stored.map((r) => r.role),
        ['user', 'model', 'user', 'model'],
      );
      assert.match(stored[0].message, /first slow/);
      assert.match(stored[2].message, /second slow/);
      for (const r of [stored[1], stored[3]]) {
        assert.ok(r.message.includes(LAST_CHUNK), 'the whole reply is stored');
        assert.equal(r.finished, 1);
      }

      // A prompt in the new session is answered there.
      await app.send('hello in the new one');
      const reply = await app.waitForFinishedReply(1);
      assert.match(reply, /I am the fake Gemini server/);
      assert.equal((await app.messages()).length, 2);
    },
    { prepare },
  );
});

test('a second prompt sent mid-reply is drawn as its own entry', async () => {
  const prepare = (home) => seed(home, settings());
  await withApp(
    '13-second-prompt',
    async (app, home) => {
      await app.send(SLOW('first of two'));
      await replyStarted(app);
      await app.send('second of two');
      const second = await app.waitForFinishedReply(2, 30000);
      assert.match(second, /I am the fake Gemini server/);
      assert.doesNotMatch(second, /This is chunk/);
      const shown = await app.messages();
      assert.deepEqual(
        shown.map((m) => m.role),
        ['user', 'model', 'user', 'model'],
      );
      assert.match(shown[0].text, /first of two/);
      assert.ok(shown[1].text.includes(LAST_CHUNK), 'the first reply is whole');
      assert.doesNotMatch(shown[1].text, /I am the fake Gemini server/);
      assert.match(shown[2].text, /second of two/);
      // Both copy rows (copy is each row's first button): each reply
      // finished in its own entry.
      assert.equal(
        await app.js(
          `return document.querySelectorAll('[data-testid=message-list] [data-role=model] div:not([hidden]) > div.border-t > button:first-child').length`,
        ),
        2,
      );

      const session = (await app.sessionRows())[0].uuid;
      await storedCount(home, session, 4, 'both exchanges stored');
      const stored = await records(home, session);
      assert.deepEqual(
        stored.map((r) => r.role),
        ['user', 'model', 'user', 'model'],
      );
      assert.ok(stored[1].message.includes(LAST_CHUNK));
      assert.match(stored[3].message, /I am the fake Gemini server/);
    },
    { prepare },
  );
});
