// The backup's media work done with standard tools: the same sign requests, the
// objects downloaded by curl with 4 transfers at once, decrypted with Node's
// crypto where the rows say so, and written to disk.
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

/** Runs the pipeline into `folder`; answers its time in ms and the bytes written. */
export async function runBaseline(standin, account, folder) {
  const started = performance.now();
  await rm(folder, { recursive: true, force: true });
  await mkdir(join(folder, 'raw'), { recursive: true });
  const token = await signIn(standin, account);
  const headers = { apikey: standin.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
  const dek = await json(await fetch(`${standin.url}/functions/v1/get-user-dek`, { method: 'POST', headers, body: '{}' }));
  const dataKey = Buffer.from(dek.dek, 'base64');
  const cases = await readCases(standin, token);
  const items = cases.flatMap((c) => [
    ...c.case_photos.map((row) => ({ row, fn: 'r2-photo-sign-download', member: 'download_url' })),
    ...c.case_videos.map((row) => ({ row, fn: 'r2-sign-download', member: 'signed_url' })),
  ]).filter((item) => item.row.file_path);

  await inPool(items, 4, async (item) => {
    const answer = await json(
      await fetch(`${standin.url}/functions/v1/${item.fn}`, {
        method: 'POST',
        headers,
        body: JSON.stringify({ stored_path: item.row.file_path }),
      }),
    );
    item.url = answer[item.member];
    item.raw = join(folder, 'raw', String(item.row.id));
  });

  const config = items.map((i) => `url = "${i.url}"\noutput = "${i.raw}"\n`).join('');
  await writeFile(join(folder, 'curl.conf'), config);
  await run('curl', ['--silent', '--fail', '--parallel', '--parallel-max', '4', '--config', join(folder, 'curl.conf')], {
    maxBuffer: 1 << 20,
  });

  let bytes = 0;
  await mkdir(join(folder, 'media'), { recursive: true });
  for (const item of items) {
    const plain = decrypt(await readFile(item.raw), item.row, dataKey);
    await writeFile(join(folder, 'media', String(item.row.id)), plain);
    bytes += plain.length;
  }
  return { ms: performance.now() - started, files: items.length, bytes };
}
