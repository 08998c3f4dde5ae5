// The command bridge: native and framework commands, the permission table,
// the binary path, and calls that do not come from the application's page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './lib/app.mjs';
import { waitFor } from './lib/desktop.mjs';

describe('command bridge', () => {
  let app;
  /** A message of one call posted without the bridge script: its answer comes as the reply's text. */
  const bareCall = async (body, ...args) => {
    const outcome = await app.page(body, ...args);
    assert.equal(typeof outcome?.thrown, 'string', `the reply's text, not ${JSON.stringify(outcome)}`);
    return JSON.parse(outcome.thrown);
  };
  before(async () => {
    app = await startApp();
  });
  after(() => app?.stop());

  it('answers native commands and granted framework commands', async () => {
    const name = await app.invoke('get_suggested_device_name');
    assert.equal(name.ok, true);
    assert.equal(typeof name.value, 'string');
    assert.ok(name.value.length > 0);
    assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['a', 'b'] }), { ok: true, value: 'a/b' });
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.1.0' });
    const dir = await app.invoke('plugin:path|resolve_directory', { directory: 'AppLocalData' });
    assert.deepEqual(dir, { ok: true, value: app.appLocalData });
  });

  it('carries calls made together in a few messages, each call with its own answer', async () => {
    const seen = await app.page(`async () => {
      const handler = window.webkit.messageHandlers.webview;
      const post = handler.postMessage;
      let messages = 0;
      handler.postMessage = function (message) {
        messages += 1;
        return post.call(this, message);
      };
      const calls = Array.from({ length: 60 }, (_, k) =>
        k % 3 === 2
          ? window.__webview.invoke('plugin:fs|size', {})
          : window.__webview.invoke('plugin:path|join', { paths: ['call', String(k)] }));
      const answers = await Promise.all(calls);
      delete handler.postMessage;
      return { answers, messages };
    }`);
    assert.deepEqual(
      seen.answers,
      Array.from({ length: 60 }, (_, k) =>
        k % 3 === 2
          ? { ok: false, value: 'Command plugin:fs|size not allowed by ACL' }
          : { ok: true, value: `call/${k}` },
      ),
    );
    assert.ok(seen.messages < 10, `${seen.messages} messages for 60 calls`);
  });

  it('refuses what the table does not grant and names unknown commands', async () => {
    const cases = [
      ['plugin:window|set_size', 'Command plugin:window|set_size not allowed by ACL'],
      ['plugin:window|close', 'Command plugin:window|close not allowed by ACL'],
      ['plugin:fs|size', 'Command plugin:fs|size not allowed by ACL'],
      ['plugin:nothing|at_all', 'Command plugin:nothing|at_all not allowed by ACL'],
      ['no_such_command', 'Command no_such_command not found'],
    ];
    for (const [command, text] of cases) assert.deepEqual(await app.invoke(command), { ok: false, value: text });
  });

  it('applies the scopes: reads below home, writes in the app folders, the application directories for the rest', async () => {
    const outside = '/etc/kavlor-e2e-forbidden.txt';
    assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: outside, data: 'x' }), {
      ok: false,
      value: `forbidden path: ${outside}`,
    });
    // Below home the page reads; it writes only in the app's folders (and the folders the user chose).
    const inHome = join(app.home, 'Backups', 'note.txt');
    mkdirSync(join(app.home, 'Backups'));
    writeFileSync(inHome, 'hello');
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: inHome }), { ok: true, value: 'hello' });
    assert.deepEqual(await app.invoke('plugin:fs|write_text_file', { path: inHome, data: 'changed' }), {
      ok: false,
      value: `forbidden path: ${inHome}`,
    });
    assert.equal(readFileSync(inHome, 'utf8'), 'hello');
    const inApp = join(app.appLocalData, 'Backups', 'note.txt');
    const made = await app.invoke('plugin:fs|mkdir', { path: join(app.appLocalData, 'Backups'), options: { recursive: true } });
    assert.equal(made.ok, true);
    assert.equal((await app.invoke('plugin:fs|write_text_file', { path: inApp, data: 'hello' })).ok, true);
    assert.equal(readFileSync(inApp, 'utf8'), 'hello');
    const escape = join(app.home, 'Backups', '..', '..', '..', 'etc', 'passwd');
    assert.deepEqual(await app.invoke('plugin:fs|read_text_file', { path: escape }), {
      ok: false,
      value: `forbidden path: ${escape}`,
    });
    // Revealing in the file manager is scoped too, and tells nothing of what lies outside.
    for (const path of ['/etc/passwd', '/etc/kavlor-e2e-no-such-file', join(app.home, '..', '..', 'etc', 'passwd')]) {
      assert.deepEqual(await app.invoke('plugin:opener|reveal_item_in_dir', { paths: [path] }), {
        ok: false,
        value: `forbidden path: ${path}`,
      });
    }
    const gone = join(app.home, 'Backups', 'gone');
    assert.deepEqual(await app.invoke('plugin:opener|reveal_item_in_dir', { paths: [gone] }), {
      ok: false,
      value: `no such file or folder: ${gone}`,
    });
    const url = 'http://127.0.0.1:54321/rest/v1/cases';
    assert.deepEqual(
      await app.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null } }),
      { ok: false, value: `url not allowed on the configured scope: ${url}` },
    );
  });

  it('carries raw bytes both ways on the binary path', async () => {
    const target = join(app.appLocalData, 'Backups', 'blob.bin');
    const body = Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
    const written = await app.invokeBinary('plugin:fs|write_file', { path: target }, body);
    assert.equal(written.ok, true, written.text);
    assert.deepEqual([...readFileSync(target)], body);
    assert.equal(statSync(target).size, body.length);
    const refused = await app.invokeBinary('plugin:fs|write_file', { path: '/etc/kavlor-e2e.bin' }, [1]);
    assert.equal(refused.status, 400);
    assert.equal(JSON.parse(refused.text), 'forbidden path: /etc/kavlor-e2e.bin');
    const ungranted = await app.invokeBinary('plugin:fs|size', { path: target });
    assert.equal(JSON.parse(ungranted.text), 'Command plugin:fs|size not allowed by ACL');
  });

  it('carries page bytes through shared memory with the same checks', async () => {
    const target = join(app.appLocalData, 'Backups', 'shared.bin');
    const body = Array.from({ length: 70001 }, (_, i) => (i * 13) % 256);
    assert.deepEqual(await app.invokeExtension('plugin:fs|write_file', { path: target }, body), { ok: true, value: null });
    assert.deepEqual([...readFileSync(target)], body);
    assert.deepEqual(await app.invokeExtension('plugin:fs|write_file', { path: '/etc/kavlor-e2e.bin' }, [1]), {
      ok: false,
      value: 'forbidden path: /etc/kavlor-e2e.bin',
    });
    assert.deepEqual(await app.invokeExtension('plugin:fs|size', { path: target }), {
      ok: false,
      value: 'Command plugin:fs|size not allowed by ACL',
    });
    assert.deepEqual(await app.invokeExtension('get_suggested_device_name'), await app.invoke('get_suggested_device_name'));
    // Only the top-level page gets the function: a frame inside it has none.
    const inFrame = await app.page(`() => {
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const seen = [typeof frame.contentWindow.__webview_binary, typeof frame.contentWindow.parent.__webview_binary];
      frame.remove();
      return seen;
    }`);
    assert.deepEqual(inFrame, ['undefined', 'function']);
    assert.equal(await app.page(`() => typeof window.__webview_binary`), 'function');
  });

  it('refuses calls that do not come from the application page itself', async () => {
    // Without the token that only the top-level page holds, a message is remote.
    const direct = await bareCall(
      `() => window.webkit.messageHandlers.webview.postMessage({ command: 'plugin:path|join', args: { paths: ['a'] } })`,
    );
    assert.deepEqual(direct, { ok: false, value: 'Command plugin:path|join not allowed by ACL' });
    const native = await bareCall(
      `() => window.webkit.messageHandlers.webview.postMessage({ command: 'get_suggested_device_name', args: {} })`,
    );
    assert.deepEqual(native, { ok: false, value: 'Command get_suggested_device_name not allowed from this page' });
    // The binary path admits only the application's origin.
    const base = await app.driver.executeScript('return window.__webview.loopback');
    const foreign = await fetch(`${base}/ipc/${encodeURIComponent('plugin:path|join')}`, {
      method: 'POST',
      headers: { Origin: 'http://evil.example', 'X-Invoke-Args': encodeURIComponent('{"paths":["a"]}') },
    });
    assert.equal(foreign.status, 403);
    const wrongSecret = await fetch(base.replace(/[0-9a-f]+$/, 'nope') + '/ipc/x', { method: 'POST' });
    assert.equal(wrongSecret.status, 404);
    assert.equal((await wrongSecret.text()).length, 0);
  });

  it('gives the bridge to the application page only', async () => {
    const appPage = await app.driver.getCurrentUrl();
    // The token the page's bridge sends, seen on its way to the message handler.
    const token = await app.page(`async () => {
      const handler = window.webkit.messageHandlers.webview;
      const post = handler.postMessage;
      let seen = null;
      handler.postMessage = function (message) { seen = message.token; return post.call(this, message); };
      await window.__webview.invoke('plugin:app|version', {});
      delete handler.postMessage;
      return seen;
    }`);
    assert.equal(typeof token, 'string');
    await app.page(`() => { location.href = 'about:blank'; }`);
    await waitFor(async () => (await app.driver.getCurrentUrl()) === 'about:blank', { what: 'about:blank' });
    assert.deepEqual(await app.page(`() => [typeof window.__webview, typeof window.__webview_binary]`), ['undefined', 'undefined']);
    const answer = await bareCall(
      `(token) => window.webkit.messageHandlers.webview.postMessage({ token, command: 'get_suggested_device_name', args: {} })`,
      token,
    );
    assert.deepEqual(answer, { ok: false, value: 'Command get_suggested_device_name not allowed from this page' });
    await app.driver.get(appPage);
    await waitFor(() => app.driver.executeScript('return !!window.__webview'), { what: 'the bridge on the application page' });
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.1.0' });
  });

  it('keeps the window on the application origin', async () => {
    const before = await app.driver.getCurrentUrl();
    await app.page(`() => { location.href = 'https://example.com/'; return new Promise((r) => setTimeout(r, 300)); }`);
    assert.equal(await app.driver.getCurrentUrl(), before);
    assert.match(before, /^app:\/\/localhost\//);
  });

  it('writes a screenshot of the window to the test results', async () => {
    const file = await app.screenshot('main-window');
    const png = readFileSync(file);
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.ok(png.length > 1000);
  });
});
