// Drives the real Kestrel window through WebKitWebDriver: checks the page's
// origin and title, reads the DOM, makes one bound call through the bridge
// and saves a screenshot.
//
//   KESTREL_BINARY=build/e2e/src/app/kestrel WEBDRIVER_URL=http://127.0.0.1:4444 \
//   SCREENSHOT=build/screenshots/e2e.png node smoke.mjs
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { Builder, By } from 'selenium-webdriver';

const binary = resolve(process.env.KESTREL_BINARY ?? '');
const server = process.env.WEBDRIVER_URL ?? 'http://127.0.0.1:4444';
const screenshot = resolve(process.env.SCREENSHOT ?? 'e2e-smoke.png');

const driver = await new Builder()
  .usingServer(server)
  .withCapabilities({
    browserName: 'kestrel',
    'webkitgtk:browserOptions': { binary, args: ['--automation'] },
  })
  .build();

try {
  const url = await driver.getCurrentUrl();
  assert.ok(url.startsWith('app://localhost/'), `page origin: ${url}`);
  assert.equal(await driver.getTitle(), 'Kestrel');

  // The page has rendered something into its document.
  await driver.wait(async () => (await driver.findElements(By.css('body *'))).length > 3, 15000, 'the page rendered nothing');
  const text = await driver.findElement(By.css('body')).getText();
  console.log(`e2e: page text starts: ${JSON.stringify(text.slice(0, 80))}`);

  // The bridge is bound and a call reaches the real engine and comes back.
  const bound = await driver.executeScript(
    'return [typeof window.go.client.GeminiClient.HasSavedConfig, typeof window.go.main.App.OpenFile, typeof window.runtime.WindowShow]',
  );
  assert.deepEqual(bound, ['function', 'function', 'function']);
  const answer = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.go.client.GeminiClient.HasSavedConfig().then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`);
  assert.deepEqual(answer, { ok: false }, 'a fresh home has no saved settings');
  const env = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.runtime.Environment().then(done, (e) => done({ err: String(e) }));`);
  assert.equal(env.platform, 'linux');

  // The first screenshot can show the first paint; wait and take another.
  await driver.takeScreenshot();
  await driver.sleep(1000);
  const png = Buffer.from(await driver.takeScreenshot(), 'base64');
  assert.ok(png.length > 1000 && png.subarray(1, 4).toString() === 'PNG', 'screenshot is a PNG');
  mkdirSync(dirname(screenshot), { recursive: true });
  writeFileSync(screenshot, png);
  console.log(`e2e: screenshot ${screenshot} (${png.length} bytes)`);
  console.log('e2e: smoke test passed');
} finally {
  await driver.quit();
}
