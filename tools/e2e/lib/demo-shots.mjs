// The demo without a display: opens the seeded home folder's window under
// WebKitWebDriver, holds a short scripted conversation with the fake server
// and saves a screenshot after each step. Prints the screenshot paths.
//
//   node tools/e2e/lib/demo-shots.mjs HOME
import { App, waitFor } from './app.mjs';

const home = process.argv[2];
const steps = [
  ['01-start.png', null],
  ['02-markdown.png', 'Show me what you can render [[markdown]]'],
  ['03-image.png', 'Draw me a small picture [[image]]'],
  ['04-sources.png', 'Who won Euro 2024? [[grounding]]'],
];

const app = await App.launch('demo', home);
const saved = [];
try {
  await waitFor(async () => (await app.sessionRows()).length >= 2, 'the seeded sessions');
  let replies = 0;
  for (const [file, prompt] of steps) {
    if (prompt) {
      await app.send(prompt);
      await app.waitForFinishedReply(++replies, 20000);
      // Show the start of the newest reply.
      await app.js(
        `[...document.querySelectorAll('[data-testid=message-list] [data-role=model]')].pop().scrollIntoView({ block: 'start' })`,
      );
    }
    saved.push(await app.shot(file));
  }
} finally {
  await app.close();
}
console.log('demo: screenshots of a short conversation with the fake Gemini server:');
for (const f of saved) console.log('  ' + f);
