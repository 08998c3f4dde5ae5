// A first backup on a slow link: object storage paced per connection, access
// tokens that expire every half minute (each refresh is handed to the host),
// bridge answers held at the host while the page is quiet for longer than
// WebKit keeps its script-message context, and the page reloaded mid-run.
// scripts/test runs it with the application and again with its sanitizer
// build (KAVLOR_APP); a crash or a sanitizer report fails it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { appPid, assertWhole, button, firstSignIn, hospitalReads, syncNow } from './backup-support.mjs';
import { startApp } from './lib/app.mjs';
import { sleep, startDesktop, waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const TOKEN_SECONDS = 30;
const BYTES_PER_SECOND = 12000;
const PACED_MS = 150000;
// Longer than WebKit keeps an unused script-message context.
const QUIET_MS = 12000;
const REPORT = /runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: \w+Sanitizer|Segmentation fault|SIGSEGV/;

/** The first sanitizer report in `text` with what follows it, or null. */
function reportIn(text) {
  const at = text.search(REPORT);
  return at < 0 ? null : text.slice(at, at + 6000);
}

describe('a first backup on a slow link', () => {
  let standin;
  let desktop;
  let app;
  before(async () => {
    standin = await startBackend({ size: 'demo', tokenLifetimeSeconds: TOKEN_SECONDS });
    desktop = await startDesktop({ backend: standin });
    app = await startApp({ desktop });
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await standin?.close();
  });

  const report = () => reportIn(app.errorText());
  const pageStarted = () => app.driver.executeScript('return performance.timeOrigin');

  /** Calls whose answers wait on the backend, made from the page beside the run; answers how many succeeded. */
  const holdAnswers = (count) =>
    app.page(
      `async (url, count) => {
         const config = { clientConfig: { method: 'POST', url, headers: [], data: '{}' } };
         const calls = Array.from({ length: count }, async () => {
           const rid = (await window.__webview.invoke('plugin:http|fetch', config)).value;
           return (await window.__webview.invoke('plugin:http|fetch_send', { rid })).ok;
         });
         return (await Promise.all(calls)).filter(Boolean).length;
       }`,
      `${standin.url}/functions/v1/get-user-dek`,
      count,
    );

  it('completes across token lifetimes and a page reload, with no crash and no sanitizer report', { timeout: 900000 }, async () => {
    // The web-process side of the bridge is loaded too (it is built without the sanitizers).
    assert.deepEqual(await app.invokeExtension('plugin:path|join', { paths: ['a', 'b'] }), { ok: true, value: 'a/b' });
    standin.faults.set('storage:*', { bytesPerSecond: BYTES_PER_SECOND });
    standin.faults.set('functions:*', { jitterMs: 1500 });
    const reads = hospitalReads(standin);
    await firstSignIn(app.driver, standin.accounts[0]);
    await waitFor(() => hospitalReads(standin) > reads, { timeout: 60000, what: 'the first run' });

    // The slow first run, with answers held at the host beside its own, and
    // quiet spells in which only the run's long downloads wait for answers.
    const pacedUntil = performance.now() + PACED_MS;
    const ended = () => `the application ended during the run:\n${app.errorText().slice(-4000)}`;
    while (performance.now() < pacedUntil && report() === null) {
      const held = await holdAnswers(24).catch((error) => {
        assert.ok(appPid(desktop.home), ended());
        throw error;
      });
      assert.equal(held, 24);
      await sleep(QUIET_MS);
      assert.ok(appPid(desktop.home), ended());
    }
    assert.equal(report(), null);

    // The page goes mid-run; the new page signs in from the kept session.
    const before = await pageStarted();
    await app.driver.executeScript('location.reload()');
    await waitFor(async () => (await pageStarted()) !== before && (await app.driver.executeScript('return !!window.__webview')), {
      timeout: 60000,
      what: 'the new page',
    });
    assert.equal(await holdAnswers(24), 24);

    // With the link fast again, backups after the reload complete (the first
    // may be the one the new page starts on its own).
    standin.faults.clear();
    await waitFor(async () => (await app.driver.findElement(button('Sync now'))).isEnabled(), {
      timeout: 300000,
      what: '"Sync now" after the reload',
    });
    for (let run = 0; run < 2; run++) assert.equal(await syncNow(app, standin), null);
    assertWhole(join(desktop.appLocalData, 'backup'));
    const refreshes = standin.log.filter((e) => e.route === 'auth:token' && e.query.get('grant_type') === 'refresh_token');
    assert.ok(refreshes.length >= 2, `the session was refreshed ${refreshes.length} times`);
    assert.equal(report(), null);
  });

  it('ends without a sanitizer report', async () => {
    assert.ok(appPid(desktop.home), 'the application is still running');
    await app.stop();
    await waitFor(() => appPid(desktop.home) === null, { timeout: 60000, what: 'the application to end' });
    await sleep(500); // what it wrote last
    const text = app.errorText();
    app = null;
    assert.equal(reportIn(text), null);
  });
});
