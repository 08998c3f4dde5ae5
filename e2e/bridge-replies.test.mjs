// Answers of the command bridge across a page reload: calls still in flight
// on both paths (script messages and the web-process extension) when the page
// goes; their late answers reach no page, the new page's calls each get their
// own answer, and the page is not reloaded again.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp } from './lib/app.mjs';
import { sleep, startDesktop, waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const DELAY_MS = 3000;

describe('bridge answers across a page reload', () => {
  let standin;
  let desktop;
  let app;
  before(async () => {
    standin = await startBackend({ size: 'small' });
    desktop = await startDesktop({ backend: standin });
    app = await startApp({ desktop });
  });
  after(async () => {
    await app?.stop();
    await desktop?.stop();
    await standin?.close();
  });

  const pageStarted = () => app.driver.executeScript('return performance.timeOrigin');

  it('answers quick calls made with a slow one while the slow one still waits', async () => {
    standin.faults.set('functions:get-user-dek', { delayMs: DELAY_MS });
    const functionUrl = `${standin.url}/functions/v1/get-user-dek`;
    const order = await app.page(
      `async (url) => {
         const rid = (await window.__webview.invoke('plugin:http|fetch', {
           clientConfig: { method: 'POST', url, headers: [], data: '{}' } })).value;
         const order = [];
         const slow = window.__webview.invoke('plugin:http|fetch_send', { rid }).then(() => order.push('slow'));
         const quick = window.__webview.invoke('plugin:path|join', { paths: ['quick'] }).then((a) => order.push(a.value));
         await Promise.all([slow, quick]);
         return order;
       }`,
      functionUrl,
    );
    standin.faults.clear('functions:get-user-dek');
    assert.deepEqual(order, ['quick', 'slow']);
  });

  it('drops the late answers of the page that went and answers the new page call by call', async () => {
    const photo = standin.media.find((m) => m.table === 'case_photos');
    standin.faults.set('functions:get-user-dek', { delayMs: DELAY_MS });
    standin.faults.set(`storage:${photo.filePath}`, { delayMs: DELAY_MS });
    const functionUrl = `${standin.url}/functions/v1/get-user-dek`;
    const objectUrl = standin.objects.sign(photo.filePath, 600);
    const target = join(desktop.appLocalData, 'late.bin');
    // Calls in flight on both paths, then the page reloads before any can answer.
    const rids = await app.page(
      `async (functionUrl, objectUrl, target) => {
         const config = (method, url) => ({ clientConfig: { method, url, headers: [], data: method === 'POST' ? '{}' : null } });
         const first = await window.__webview.invoke('plugin:http|fetch', config('POST', functionUrl));
         const second = await window.__webview.invoke('plugin:http|fetch', config('GET', objectUrl));
         window.__webview.invoke('plugin:http|fetch_send', { rid: first.value });
         window.__webview_binary('plugin:http|fetch_to_file', JSON.stringify({ rid: second.value, path: target }));
         return [first.value, second.value];
       }`,
      functionUrl,
      objectUrl,
      target,
    );
    // Both transfers are under way on the host.
    for (const rid of rids) assert.deepEqual(await app.invoke('plugin:http|fetch_running', { rid }), { ok: true, value: true });
    const before = await pageStarted();
    await app.driver.executeScript('location.reload()');
    await waitFor(async () => (await pageStarted()) !== before && (await app.driver.executeScript('return !!window.__webview')), {
      what: 'the new page',
    });
    const reloaded = await pageStarted();

    // The old page's transfers end on the host while the new page calls.
    const answers = await app.page(
      `async () => Promise.all(Array.from({ length: 40 }, (_, k) =>
         window.__webview.invoke('plugin:path|join', { paths: ['call', String(k)] }).then((a) => a.value)))`,
    );
    assert.deepEqual(
      answers,
      Array.from({ length: 40 }, (_, k) => `call/${k}`),
    );
    await waitFor(
      async () => {
        const running = await Promise.all(rids.map((rid) => app.invoke('plugin:http|fetch_running', { rid })));
        return running.every((r) => r.ok && r.value === false);
      },
      { timeout: 30000, what: "the old page's transfers to end" },
    );
    await sleep(500);
    // No late answer disturbed the new page: it is still the same page, and its calls still answer.
    assert.equal(await pageStarted(), reloaded);
    assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['after', 'late'] }), { ok: true, value: 'after/late' });
    const binary = await app.invokeExtension('plugin:fs|write_file', { path: join(desktop.appLocalData, 'after.bin') }, [1, 2]);
    assert.deepEqual(binary, { ok: true, value: null });
  });
});
