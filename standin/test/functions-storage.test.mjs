import assert from 'node:assert/strict';
import { Agent, request } from 'node:http';
import { describe, it } from 'node:test';
import { client, nativeRequest, signedIn, withStandin } from './helpers.mjs';

describe('edge functions', () => {
  it('answers the data key and signed URLs through supabase-js', () =>
    withStandin({}, async (standin) => {
      const { supabase, account, session } = await signedIn(standin);
      const dek = await supabase.functions.invoke('get-user-dek', { body: {} });
      assert.equal(dek.error, null);
      assert.equal(dek.data.dek, account.dataKey);
      assert.equal(Buffer.from(dek.data.dek, 'base64').length, 32);
      const call = standin.log.forRoute('functions:get-user-dek')[0];
      assert.equal(call.headers.authorization, `Bearer ${session.access_token}`);
      assert.equal(call.headers['content-type'], 'application/json');

      const photo = standin.media.find((m) => m.table === 'case_photos' && m.userId === account.userId);
      const video = standin.media.find((m) => m.table === 'case_videos' && m.userId === account.userId);
      const photoSign = await supabase.functions.invoke('r2-photo-sign-download', { body: { stored_path: photo.filePath } });
      assert.match(photoSign.data.download_url, new RegExp(`^${standin.storageUrl}/`));
      const videoSign = await supabase.functions.invoke('r2-sign-download', { body: { stored_path: video.filePath } });
      assert.match(videoSign.data.signed_url, new RegExp(`^${standin.storageUrl}/`));
      const got = await fetch(photoSign.data.download_url);
      assert.equal(got.status, 200);
      assert.equal(Number(got.headers.get('content-length')), photo.size);
    }));

  it('refuses requests without a user, without a path, or for another user path', () =>
    withStandin({}, async (standin) => {
      const { supabase, session } = await signedIn(standin);
      const foreign = standin.media.find((m) => m.userId === standin.accounts[1].userId);
      const cases = [
        [client(standin), 'get-user-dek', {}, 401],
        [supabase, 'r2-photo-sign-download', {}, 400],
        [supabase, 'r2-photo-sign-download', { stored_path: foreign.filePath }, 403],
        [supabase, 'r2-sign-download', { stored_path: `${session.user.id}/../${foreign.filePath}` }, 403],
        [supabase, 'no-such-function', {}, 404],
      ];
      for (const [caller, name, body, status] of cases) {
        const { data, error } = await caller.functions.invoke(name, { body });
        assert.equal(data, null);
        assert.equal(error.name, 'FunctionsHttpError');
        assert.equal(error.context.status, status, `${name} ${JSON.stringify(body)}`);
      }
      const answer = await nativeRequest(standin, 'POST', '/functions/v1/r2-photo-sign-download', {
        token: session.access_token,
        body: {},
      });
      assert.deepEqual(answer.json, { error: 'stored_path is required' });
    }));

  it('answers a null data key for a user without one', () =>
    withStandin({}, async (standin) => {
      standin.addAccount({ email: 'nokey@kavlor.test', password: 'no-key-password', dataKey: null });
      const { supabase } = await signedIn(standin, standin.accounts.length - 1);
      const { data, error } = await supabase.functions.invoke('get-user-dek', { body: {} });
      assert.equal(error, null);
      assert.deepEqual(data, { dek: null });
    }));
});

describe('object storage', () => {
  async function signedUrl(standin) {
    const { supabase, account } = await signedIn(standin);
    const photo = standin.media.find((m) => m.table === 'case_photos' && m.userId === account.userId);
    const { data } = await supabase.functions.invoke('r2-photo-sign-download', { body: { stored_path: photo.filePath } });
    return { url: data.download_url, photo };
  }

  it('serves byte ranges', () =>
    withStandin({}, async (standin) => {
      const { url, photo } = await signedUrl(standin);
      const full = Buffer.from(await (await fetch(url)).arrayBuffer());
      assert.equal(full.length, photo.size);
      const ranges = [
        ['bytes=0-9', 0, 9],
        ['bytes=10-', 10, photo.size - 1],
        ['bytes=-16', photo.size - 16, photo.size - 1],
        [`bytes=5-${photo.size + 100}`, 5, photo.size - 1],
      ];
      for (const [range, start, end] of ranges) {
        const answer = await fetch(url, { headers: { Range: range } });
        assert.equal(answer.status, 206, range);
        assert.equal(answer.headers.get('content-range'), `bytes ${start}-${end}/${photo.size}`);
        assert.deepEqual(Buffer.from(await answer.arrayBuffer()), full.subarray(start, end + 1));
      }
      const beyond = await fetch(url, { headers: { Range: `bytes=${photo.size}-` } });
      assert.equal(beyond.status, 416);
      const head = await fetch(url, { method: 'HEAD' });
      assert.equal(head.status, 200);
      assert.equal(head.headers.get('content-length'), String(photo.size));
    }));

  it('answers 403 for a bad or expired signature and 404 for a missing object', async () => {
    let clock = Date.now();
    await withStandin({ now: () => clock, signedUrlSeconds: 60 }, async (standin) => {
      const { url, photo } = await signedUrl(standin);
      const tampered = url.replace(/X-Amz-Signature=([0-9a-f])/, (m, c) => `X-Amz-Signature=${c === '0' ? '1' : '0'}`);
      assert.equal((await fetch(tampered)).status, 403);
      const otherKey = url.replace('/photos/', '/videos/');
      assert.equal((await fetch(otherKey)).status, 403);
      assert.equal((await fetch(url.split('?')[0])).status, 403);
      clock += 61_000;
      const expired = await fetch(url);
      assert.equal(expired.status, 403);
      assert.match(await expired.text(), /Request has expired/);
      clock -= 61_000;
      standin.objects.delete(photo.filePath);
      const missing = await fetch(url);
      assert.equal(missing.status, 404);
      assert.match(await missing.text(), /NoSuchKey/);
    });
  });

  it('answers CORS for allowed origins only', () =>
    withStandin({ allowedOrigins: ['kavlor://localhost'] }, async (standin) => {
      const { url } = await signedUrl(standin);
      const allowed = await fetch(url, { headers: { Origin: 'kavlor://localhost' } });
      assert.equal(allowed.headers.get('access-control-allow-origin'), 'kavlor://localhost');
      const other = await fetch(url, { headers: { Origin: 'https://evil.example' } });
      assert.equal(other.headers.get('access-control-allow-origin'), null);
      const preflight = await fetch(url, {
        method: 'OPTIONS',
        headers: { Origin: 'kavlor://localhost', 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'range' },
      });
      assert.equal(preflight.status, 200);
      assert.equal(preflight.headers.get('access-control-allow-headers'), 'range');
      const backend = await fetch(`${standin.url}/rest/v1/cases`, {
        method: 'OPTIONS',
        headers: { Origin: 'kavlor://localhost', 'Access-Control-Request-Method': 'PATCH', 'Access-Control-Request-Headers': 'apikey,prefer' },
      });
      assert.equal(backend.headers.get('access-control-allow-origin'), '*');
      assert.match(backend.headers.get('access-control-allow-methods'), /PATCH/);
      assert.equal(backend.headers.get('access-control-allow-headers'), 'apikey,prefer');
      const read = await fetch(`${standin.url}/rest/v1/cases`, { headers: { apikey: standin.anonKey, Origin: 'kavlor://localhost' } });
      assert.match(read.headers.get('access-control-expose-headers'), /Content-Range/);
    }));
});

describe('connections', () => {
  // Sign calls over node:http, on one kept-alive connection or on a new one each.
  async function signCalls(standin, token, path, agent, count) {
    for (let i = 0; i < count; i += 1) {
      const body = JSON.stringify({ stored_path: path });
      await new Promise((resolve, reject) => {
        const req = request(`${standin.url}/functions/v1/r2-photo-sign-download`, {
          method: 'POST',
          agent,
          headers: { Authorization: `Bearer ${token}`, apikey: standin.anonKey, 'Content-Type': 'application/json' },
        });
        req.on('response', (res) => res.resume().on('end', resolve));
        req.on('error', reject);
        req.end(body);
      });
    }
  }

  it('counts the connections each server accepts and logs which one a request came on', () =>
    withStandin({}, async (standin) => {
      const { account, session } = await signedIn(standin);
      const photo = standin.media.find((m) => m.table === 'case_photos' && m.userId === account.userId);
      const cases = [
        ['kept alive', new Agent({ keepAlive: true, maxSockets: 1 }), 1],
        ['one connection per call', false, 3],
      ];
      for (const [name, agent, expected] of cases) {
        const opened = standin.connectionsOpened();
        const from = standin.log.length;
        await signCalls(standin, session.access_token, photo.filePath, agent, 3);
        agent?.destroy?.();
        const now = standin.connectionsOpened();
        assert.equal(now.backend - opened.backend, expected, name);
        assert.equal(now.storage, opened.storage, name);
        const numbers = new Set(standin.log.slice(from).map((e) => e.connection));
        assert.equal(numbers.size, expected, name);
        assert.ok([...numbers].every((n) => n > opened.backend && n <= now.backend), name);
      }
    }));

  it('names the given public storage origin in signed URLs', () =>
    withStandin({ storagePublicUrl: 'http://127.0.0.1:9' }, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const photo = standin.media.find((m) => m.table === 'case_photos' && m.userId === account.userId);
      const { data } = await supabase.functions.invoke('r2-photo-sign-download', { body: { stored_path: photo.filePath } });
      assert.match(data.download_url, /^http:\/\/127\.0\.0\.1:9\/kavlor-media\//);
    }));
});
