// The framework plug-ins in the real window: the file, path and HTTP calls of
// the front end, a 100 MB write on the binary path checked on disk, and a
// write cut short by killing the application.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './lib/app.mjs';
import { appBinary } from './lib/paths.mjs';
import { startBackend } from './lib/standin.mjs';
import { waitFor } from './lib/desktop.mjs';

const MB100 = 100 * 1024 * 1024;
/** The most a POST to the loopback endpoint may carry. */
const LOOPBACK_BODY_CAP = 16 * 1024 * 1024;

// Makes `size` pseudo-random bytes in the page, writes them with write_file
// on the binary path ('extension': shared memory through the web-process
// extension; 'loopback': the HTTP fallback) and answers their SHA-256 as
// computed in the page.
const writeInPage = `async (size, path, via) => {
  const data = new Uint8Array(size);
  let x = 2463534242;
  for (let i = 0; i < size; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; data[i] = x & 255; }
  const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', data))]
    .map((b) => b.toString(16).padStart(2, '0')).join('');
  if (via === 'extension') {
    const answer = await window.__webview_binary('plugin:fs|write_file', JSON.stringify({ path }), data);
    return { ok: answer.ok, text: JSON.stringify(answer.value), digest };
  }
  try {
    const r = await fetch(window.__webview.loopback + '/ipc/' + encodeURIComponent('plugin:fs|write_file'), {
      method: 'POST', body: data, headers: { 'X-Invoke-Args': encodeURIComponent(JSON.stringify({ path })) } });
    return { ok: r.ok, text: await r.text(), digest };
  } catch (e) {
    // A body refused before it is read can end the connection under the upload.
    return { ok: false, text: String(e), digest };
  }
}`;

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// The application process started for this session: our binary with our home.
function appPid(home) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== appBinary) continue;
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

describe('framework plug-ins in the window', () => {
  let app;
  let backend;
  before(async () => {
    backend = await startBackend();
    app = await startApp({ backend });
  });
  after(async () => {
    await app?.stop();
    await backend?.close();
  });

  it('answers the file and path calls of the backup run', async () => {
    const call = async (command, args) => {
      const answer = await app.invoke(command, args);
      assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer.value)}`);
      return answer.value;
    };
    const local = await call('plugin:path|resolve_directory', { directory: 'AppLocalData' });
    assert.equal(local, app.appLocalData);
    const backup = await call('plugin:path|join', { paths: [local, 'backup'] });
    assert.equal(backup, join(app.appLocalData, 'backup'));
    const photos = join(backup, '2024-03-01 Knee arthroscopy', 'photos');
    await call('plugin:fs|mkdir', { path: photos, options: { recursive: true } });
    await call('plugin:fs|mkdir', { path: photos, options: { recursive: true } }); // exists: no error
    const record = join(backup, '2024-03-01 Knee arthroscopy', 'case_data.json');
    await call('plugin:fs|write_text_file', { path: record, data: '{"patient_name":"Zoë"}' });
    assert.equal(readFileSync(record, 'utf8'), '{"patient_name":"Zoë"}');
    assert.equal(await call('plugin:fs|read_text_file', { path: record }), '{"patient_name":"Zoë"}');
    assert.equal(await call('plugin:fs|exists', { path: record }), true);
    assert.equal(await call('plugin:fs|exists', { path: join(backup, 'case_index.json') }), false);
    assert.deepEqual(await call('plugin:fs|read_dir', { path: join(backup, '2024-03-01 Knee arthroscopy') }), [
      { name: 'case_data.json', isFile: true, isDirectory: false, isSymlink: false, size: Buffer.byteLength('{"patient_name":"Zoë"}') },
      { name: 'photos', isFile: false, isDirectory: true, isSymlink: false },
    ]);
    const moved = join(backup, '2024-03-02 Knee arthroscopy');
    await call('plugin:fs|rename', { oldPath: join(backup, '2024-03-01 Knee arthroscopy'), newPath: moved });
    assert.equal(readFileSync(join(moved, 'case_data.json'), 'utf8'), '{"patient_name":"Zoë"}');
    const refused = await app.invoke('plugin:fs|remove', { path: moved });
    assert.equal(refused.ok, false);
    assert.match(refused.value, /Directory not empty$/);
    await call('plugin:fs|remove', { path: moved, options: { recursive: true } });
    assert.equal(existsSync(moved), false);
    assert.deepEqual(await app.invoke('plugin:fs|mkdir', { path: 3 }), {
      ok: false,
      value: 'invalid args `path` for command `mkdir`: expected a string, got a number',
    });
  });

  it('hands out file handles and takes them back with resources|close', async () => {
    const path = join(app.appLocalData, 'handle.txt');
    const rid = await app.invoke('plugin:fs|create', { path });
    assert.equal(rid.ok, true, JSON.stringify(rid.value));
    const written = await app.invokeBinary('plugin:fs|write', { rid: rid.value }, [104, 105]);
    assert.equal(written.text, '2');
    assert.deepEqual(await app.invoke('plugin:resources|close', { rid: rid.value }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:resources|close', { rid: rid.value }), {
      ok: false,
      value: `invalid resource id ${rid.value}`,
    });
    assert.equal(readFileSync(path, 'utf8'), 'hi');
  });

  it('fetches through the native HTTP client, bodies on the binary path', async () => {
    const url = `${backend.url}/functions/v1/get-user-dek`;
    const rid = await app.invoke('plugin:http|fetch', {
      clientConfig: { method: 'POST', url, headers: [['apikey', backend.anonKey]], data: '{}' },
    });
    assert.equal(rid.ok, true, JSON.stringify(rid.value));
    const head = await app.invoke('plugin:http|fetch_send', { rid: rid.value });
    assert.equal(head.ok, true, JSON.stringify(head.value));
    assert.equal(head.value.status, 401); // no session: the function's own answer comes through
    assert.equal(head.value.url, url);
    const body = await app.invokeBinary('plugin:http|fetch_read_body', { rid: rid.value });
    assert.equal(body.ok, true, body.text);
    assert.ok(body.text.length > 0);
    // The same answer read through the web-process extension's shared memory.
    const again = await app.invoke('plugin:http|fetch', {
      clientConfig: { method: 'POST', url, headers: [['apikey', backend.anonKey]], data: '{}' },
    });
    assert.equal((await app.invoke('plugin:http|fetch_send', { rid: again.value })).ok, true);
    const shared = await app.invokeExtension('plugin:http|fetch_read_body', { rid: again.value });
    assert.equal(shared.text, body.text);
    const other = 'http://127.0.0.1:54321/rest/v1/cases?select=*';
    assert.deepEqual(
      await app.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: other, headers: [], data: null } }),
      { ok: false, value: `url not allowed on the configured scope: ${other}` },
    );
  });

  // The loopback fallback takes bodies up to its cap.
  for (const [via, size] of [
    ['extension', MB100],
    ['loopback', LOOPBACK_BODY_CAP],
  ])
    it(`writes ${size} bytes from the page to disk, byte for byte (${via})`, async () => {
      const target = join(app.appLocalData, `video-${via}.mp4`);
      const written = await app.page(writeInPage, size, target, via);
      assert.equal(written.ok, true, written.text);
      assert.equal(readFileSync(target).length, size);
      assert.equal(sha256(target), written.digest);
      assert.deepEqual(readdirSync(app.appLocalData).filter((n) => n.includes('.tmp-')), []);
    });

  it('refuses a loopback body over its cap and writes nothing', async () => {
    const target = join(app.appLocalData, 'over-cap.mp4');
    const written = await app.page(writeInPage, LOOPBACK_BODY_CAP + 1, target, 'loopback');
    assert.equal(written.ok, false);
    assert.equal(existsSync(target), false);
  });
});

describe('a write cut short', () => {
  it('leaves the previous file whole when the application is killed mid-write', async () => {
    const app = await startApp();
    try {
      const folder = app.appLocalData;
      const target = join(folder, 'case_index.json');
      const previous = JSON.stringify({ 'case-1': { folder: '2024-03-01 Knee', base: '2024-03-01 Knee' } });
      writeFileSync(target, previous);
      const pid = appPid(app.home);
      assert.ok(pid, 'the application process');
      // Not awaited: the page is killed while the write runs.
      app.page(writeInPage, MB100, target, 'extension').catch(() => undefined);
      await waitFor(() => readdirSync(folder).some((n) => n.startsWith('.case_index.json.tmp-')), {
        timeout: 60000,
        interval: 2,
        what: 'the write to start',
      });
      process.kill(pid, 'SIGKILL');
      await waitFor(() => appPid(app.home) === null, { what: 'the application to end' });
      assert.equal(readFileSync(target, 'utf8'), previous);
      // The kill came between the start of the write and its rename: only the temporary file is left.
      assert.equal(readdirSync(folder).filter((n) => n.startsWith('.case_index.json.tmp-')).length, 1);
    } finally {
      await app.stop();
    }
  });
});
