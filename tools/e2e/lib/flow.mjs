// Setting up and tearing down one flow: a fresh home folder (seeded when
// asked), the fake server's record cleared, the app started; afterwards the
// app and its driver stopped and the home folder removed.
import { App } from './app.mjs';
import { resetRequests } from './fake.mjs';
import { makeHome, removeHome } from './home.mjs';

/**
 * Runs `body(app)` against a fresh window. `prepare(home)` runs before the
 * app starts (to seed the store). When `home` is given, the caller owns it.
 * `env` is added to the app's environment.
 */
export async function withApp(name, body, { prepare, home: given, env } = {}) {
  const home = given || makeHome(name);
  let app;
  try {
    if (prepare) await prepare(home);
    await resetRequests();
    app = await App.launch(name, home, env);
    return await body(app, home);
  } catch (e) {
    // Keep what the window showed when the flow failed.
    if (app) {
      await app.shot(`FAILED-${name}.png`).catch(() => {});
      const text = await app.js('return document.body.innerText').catch(() => '');
      console.error(`--- ${name}: page text at the failure ---\n${text}`);
    }
    throw e;
  } finally {
    if (app) await app.close();
    if (!given) removeHome(home);
  }
}
