// write_file and fetch_read_body of 100 MB in the real window, through the
// page's binary command path (the web-process extension's shared memory, and
// the loopback fallback), against dd (same bytes, flushed) and curl reading
// the same HTTP answer. Prints MB/s medians.
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './webdriver.mjs';

const SIZE = 100 * 1024 * 1024;
const RUNS = Number(process.env.RUNS ?? 7);
const binary = process.env.KAVLOR_APP ?? join(process.env.KAVLOR_BUILD_DIR ?? 'build', 'desktop/kavlor-desktop');
// The HTTP scope admits the build's storage origin: serve the 100 MB there.
const cache = readFileSync(join(binary, '../../CMakeCache.txt'), 'utf8');
const storagePort = Number(/^KAVLOR_STORAGE_ORIGIN:STRING=http:\/\/127\.0\.0\.1:(\d+)$/m.exec(cache)?.[1] ?? NaN);
if (!storagePort) throw new Error('the build needs KAVLOR_STORAGE_ORIGIN=http://127.0.0.1:<free port>');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mbps = (ms) => SIZE / 1e6 / (ms / 1000);

// A binary call from the page as the front end makes it, on either path;
// answers an ArrayBuffer-like of the answer bytes.
const binaryCall = `
const call = async (via, command, args, body) => {
  if (via === 'extension') {
    const answer = await window.__webview_binary(command, JSON.stringify(args), body);
    if (answer instanceof Uint8Array) return answer;
    if (!answer.ok) throw new Error(JSON.stringify(answer.value));
    return answer;
  }
  const res = await fetch(window.__webview.loopback + '/ipc/' + encodeURIComponent(command), { method: 'POST',
    body, headers: { 'X-Invoke-Args': encodeURIComponent(JSON.stringify(args)) } });
  if (!res.ok) throw new Error(await res.text());
  return new Uint8Array(await res.arrayBuffer());
};`;

// The page side: bytes made in the page, sent on the binary path, timed there.
const pageWrite = `
const [size, path, runs, via, done] = arguments;
${binaryCall}
(async () => {
  const data = new Uint8Array(size);
  let x = 2463534242;
  for (let i = 0; i < size; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; data[i] = x & 255; }
  const times = [];
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    await call(via, 'plugin:fs|write_file', { path }, data);
    times.push(performance.now() - t0);
  }
  const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', data))]
    .map((b) => b.toString(16).padStart(2, '0')).join('');
  done({ times, digest });
})().catch((e) => done({ error: String(e && e.message || e) }));`;

const pageFetch = `
const [url, runs, via, done] = arguments;
${binaryCall}
(async () => {
  const times = [];
  let length = 0;
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    const rid = await window.__webview.invoke('plugin:http|fetch',
      { clientConfig: { method: 'GET', url, headers: [], data: null } });
    if (!rid.ok) throw new Error(JSON.stringify(rid.value));
    const head = await window.__webview.invoke('plugin:http|fetch_send', { rid: rid.value });
    if (!head.ok) throw new Error(JSON.stringify(head.value));
    const body = await call(via, 'plugin:http|fetch_read_body', { rid: rid.value });
    times.push(performance.now() - t0);
    length = body.byteLength;
  }
  done({ times, length });
})().catch((e) => done({ error: String(e && e.message || e) }));`;

const home = mkdtempSync(join(tmpdir(), 'bench-write-file-'));
const target = join(home, 'media.bin');
const served = Buffer.alloc(SIZE);
for (let i = 0; i < SIZE; i += 1) served[i] = (i * 31) >> 3;
const server = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': SIZE });
  res.end(served);
});
await new Promise((r) => server.listen(storagePort, '127.0.0.1', r));

const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), NO_AT_BRIDGE: '1' };
const app = await startApp({ binary, browserName: 'Kavlor', env });
try {
  const writes = {};
  for (const via of ['extension', 'loopback']) {
    const write = await app.run(pageWrite, [SIZE, target, RUNS, via]);
    if (write.error) throw new Error(`write_file (${via}): ${write.error}`);
    const onDisk = createHash('sha256').update(readFileSync(target)).digest('hex');
    if (onDisk !== write.digest) throw new Error(`write_file (${via}): the file on disk differs from the bytes sent`);
    writes[via] = write.times;
  }

  // Baseline: the same bytes written and flushed by dd.
  const source = join(home, 'source.bin');
  writeFileSync(source, readFileSync(target));
  const ddTimes = [];
  for (let r = 0; r < RUNS; r += 1) {
    const t0 = performance.now();
    execFileSync('dd', [`if=${source}`, `of=${join(home, 'dd.bin')}`, 'bs=4M', 'conv=fdatasync'], { stdio: 'ignore' });
    ddTimes.push(performance.now() - t0);
  }

  const reads = {};
  for (const via of ['extension', 'loopback']) {
    const read = await app.run(pageFetch, [`http://127.0.0.1:${storagePort}/bucket/media.bin`, RUNS, via]);
    if (read.error) throw new Error(`fetch_read_body (${via}): ${read.error}`);
    if (read.length !== SIZE) throw new Error(`fetch_read_body (${via}): ${read.length} bytes instead of ${SIZE}`);
    reads[via] = read.times;
  }
  const curlTimes = [];
  for (let r = 0; r < RUNS; r += 1) {
    const t0 = performance.now();
    await new Promise((resolve, reject) =>
      execFile('curl', ['-sf', '-o', '/dev/null', `http://127.0.0.1:${storagePort}/bucket/media.bin`], (e) =>
        e ? reject(e) : resolve(),
      ),
    );
    curlTimes.push(performance.now() - t0);
  }

  const row = (name, times) => `${name.padEnd(44)} ${mbps(median(times)).toFixed(0).padStart(6)} MB/s  (median of ${times.length}, ${median(times).toFixed(0)} ms)`;
  console.log(`100 MB, ${RUNS} runs each`);
  for (const via of ['extension', 'loopback'])
    console.log(row(`write_file, page to disk (fdatasync), ${via}`, writes[via]));
  console.log(row('baseline: dd bs=4M conv=fdatasync', ddTimes));
  for (const via of ['extension', 'loopback'])
    console.log(row(`fetch + fetch_send + fetch_read_body, ${via}`, reads[via]));
  console.log(row('baseline: curl of the same answer', curlTimes));
} finally {
  await app.quit();
  server.close();
  rmSync(home, { recursive: true, force: true });
}
