// The backup's media work done with standard tools: the same sign requests,
// the objects downloaded 4 at a time, decrypted with Node's crypto where the
// rows say so, and written to disk; once as one flat pipeline and once in the
// application's order.
import { execFile } from 'node:child_process';
import { createDecipheriv } from 'node:crypto';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const CASE_SELECT = '*,case_photos(*),case_videos(*)';

async function json(response) {
  if (!response.ok) throw new Error(`${response.url}: HTTP ${response.status} ${await response.text()}`);
  return response.json();
}

async function signIn(standin, account) {
  const response = await fetch(`${standin.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: standin.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: account.email, password: account.password }),
  });
  return (await json(response)).access_token;
}

async function readCases(standin, token) {
  const headers = { apikey: standin.anonKey, Authorization: `Bearer ${token}` };
  const rows = [];
  for (let offset = 0; ; offset += 100) {
    const page = await json(
      await fetch(`${standin.url}/rest/v1/cases?select=${CASE_SELECT}&order=id.asc&offset=${offset}&limit=100`, { headers }),
    );
    rows.push(...page);
    if (page.length < 100) return rows;
  }
}

async function inPool(items, width, work) {
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(width, items.length) }, async () => {
      while (next < items.length) await work(items[next++]);
    }),
  );
}

function gcm(key, iv, sealed, tag) {
  const decipher = createDecipheriv('aes-256-gcm', key, iv);
  decipher.setAuthTag(tag);
  return Buffer.concat([decipher.update(sealed), decipher.final()]);
}

function decrypt(bytes, row, dataKey) {
  const complete = row.encrypted_file_key && row.file_key_iv && row.encrypted_aad?.media_iv && row.encrypted_aad?.media_auth_tag;
  if (row.is_encrypted !== true || !complete) return bytes;
  const wrapped = Buffer.from(row.encrypted_file_key, 'base64');
  const fileKey = gcm(dataKey, Buffer.from(row.file_key_iv, 'base64'), wrapped.subarray(0, -16), wrapped.subarray(-16));
  return gcm(fileKey, Buffer.from(row.encrypted_aad.media_iv, 'base64'), bytes, Buffer.from(row.encrypted_aad.media_auth_tag, 'base64'));
}

const SIGN = {
  photo: { fn: 'r2-photo-sign-download', member: 'download_url' },
  video: { fn: 'r2-sign-download', member: 'signed_url' },
};

/** Signs in and reads the data key and the cases; `folder` is made empty. */
async function prepare(standin, account, folder) {
  await rm(folder, { recursive: true, force: true });
  await mkdir(join(folder, 'raw'), { recursive: true });
  await mkdir(join(folder, 'media'), { recursive: true });
  const token = await signIn(standin, account);
  const headers = { apikey: standin.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
  const dek = await json(await fetch(`${standin.url}/functions/v1/get-user-dek`, { method: 'POST', headers, body: '{}' }));
  const cases = await readCases(standin, token);
  const itemsOf = (rows, kind) => rows.filter((row) => row.file_path).map((row) => ({ row, ...SIGN[kind] }));
  return {
    headers,
    dataKey: Buffer.from(dek.dek, 'base64'),
    cases: cases.map((c) => ({ photos: itemsOf(c.case_photos, 'photo'), videos: itemsOf(c.case_videos, 'video') })),
  };
}

async function sign(standin, headers, item) {
  const answer = await json(
    await fetch(`${standin.url}/functions/v1/${item.fn}`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ stored_path: item.row.file_path }),
    }),
  );
  return answer[item.member];
}

/**
 * The flat pipeline into `folder`: every item signed 4 at a time, then all
 * objects downloaded by one curl with 4 transfers at once, then decrypted.
 * Answers its time in ms and the bytes written.
 */
export async function runBaseline(standin, account, folder) {
  const started = performance.now();
  const { headers, dataKey, cases } = await prepare(standin, account, folder);
  const items = cases.flatMap((c) => [...c.photos, ...c.videos]);
  await inPool(items, 4, async (item) => {
    item.url = await sign(standin, headers, item);
    item.raw = join(folder, 'raw', String(item.row.id));
  });

  const config = items.map((i) => `url = "${i.url}"\noutput = "${i.raw}"\n`).join('');
  await writeFile(join(folder, 'curl.conf'), config);
  await run('curl', ['--silent', '--fail', '--parallel', '--parallel-max', '4', '--config', join(folder, 'curl.conf')], {
    maxBuffer: 1 << 20,
  });

  let bytes = 0;
  for (const item of items) {
    const plain = decrypt(await readFile(item.raw), item.row, dataKey);
    await writeFile(join(folder, 'media', String(item.row.id)), plain);
    bytes += plain.length;
  }
  return { ms: performance.now() - started, files: items.length, bytes };
}

/**
 * `request()`, tried once more after a network error: a kept-alive connection
 * can be closed by the server while a request on it is under way.
 */
async function withOneRetry(request) {
  try {
    return await request();
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
    return request();
  }
}

/**
 * The same work in the application's order, into `folder`: cases one after
 * another, per case a pool of 4 over its photos and then one over its videos,
 * each item signed and then downloaded (Node's fetch, kept-alive connections),
 * decrypted and written. Answers its time in ms and the bytes written.
 */
export async function runCaseOrderBaseline(standin, account, folder) {
  const started = performance.now();
  const { headers, dataKey, cases } = await prepare(standin, account, folder);
  let files = 0;
  let bytes = 0;
  const fetchItem = async (item) => {
    const response = await withOneRetry(async () => fetch(await withOneRetry(() => sign(standin, headers, item))));
    if (!response.ok) throw new Error(`${response.url}: HTTP ${response.status}`);
    const plain = decrypt(Buffer.from(await response.arrayBuffer()), item.row, dataKey);
    await writeFile(join(folder, 'media', String(item.row.id)), plain);
    files += 1;
    bytes += plain.length;
  };
  for (const { photos, videos } of cases) {
    await inPool(photos, 4, fetchItem);
    await inPool(videos, 4, fetchItem);
  }
  return { ms: performance.now() - started, files, bytes };
}
