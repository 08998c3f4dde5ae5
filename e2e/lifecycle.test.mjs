// Start-up failures, answers for pages that are gone, and messages from the
// host to the page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './lib/app.mjs';
import { startDesktop, waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

describe('start-up', () => {
  it('ends with status 101 and the SQLite message when the case database cannot be opened', async () => {
    const desktop = await startDesktop();
    try {
      mkdirSync(desktop.dirs.data, { recursive: true });
      writeFileSync(desktop.appLocalData, 'a file where the data directory belongs');
      const { child, exited } = desktop.launch([], { stderr: 'pipe' });
      let stderr = '';
      child.stderr.on('data', (d) => (stderr += d));
      assert.equal(await exited, 101);
      assert.match(stderr, /Failed to initialize SQLite: ".+"/);
    } finally {
      await desktop.stop();
    }
  });
});

describe('bridge across page loads', () => {
  let app;
  let backend;
  before(async () => {
    backend = await startBackend();
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    await backend?.close();
  });

  it('drops an answer whose page has been reloaded, and serves the new page', async () => {
    backend.faults.set('functions:get-user-dek', { delayMs: 1500 });
    const url = `${backend.url}/functions/v1/get-user-dek`;
    const started = await app.page(
      `async (url) => {
         const rid = await window.__webview.invoke('plugin:http|fetch', {
           clientConfig: { method: 'POST', url, headers: [['content-type', 'application/json']], data: '{}' } });
         window.__webview.invoke('plugin:http|fetch_send', { rid: rid.value });  // answers after the reload
         return rid.ok;
       }`,
      url,
    );
    assert.equal(started, true);
    await app.driver.navigate().refresh();
    await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && !!window.__webview'), {
      what: 'the reloaded page',
    });
    // The old call's answer arrives now, after the reload, and must go nowhere.
    await waitFor(() => backend.log.forRoute('functions:get-user-dek').some((e) => e.status !== null), {
      what: 'the delayed answer',
    });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['x', 'y'] }), { ok: true, value: 'x/y' });
    backend.faults.clear();
  });

  it('delivers host messages to the page channel', async () => {
    const watched = join(app.appLocalData, 'watched');
    mkdirSync(watched, { recursive: true });
    const rid = await app.page(
      `async (path) => {
         window.__messages = [];
         window.__webview.onChannel = (id, message) => window.__messages.push({ id, message });
         return window.__webview.invoke('plugin:fs|watch', { paths: [path], options: { recursive: false, delayMs: 0 },
                                                             onEvent: { __channel: 41 } });
       }`,
      watched,
    );
    assert.equal(rid.ok, true, JSON.stringify(rid));
    writeFileSync(join(watched, 'new.txt'), 'x');
    const messages = await waitFor(
      async () => {
        const m = await app.driver.executeScript('return window.__messages');
        return m.length > 0 && m;
      },
      { what: 'a channel message' },
    );
    assert.equal(messages[0].id, 41);
    assert.equal((await app.invoke('plugin:fs|unwatch', { rid: rid.value })).ok, true);
  });
});
