// @vitest-environment node
// Edge functions and downloads against the stand-in, with the Node host as the second path.
import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { signedInClient, startStandin, type Standin } from '../testing/standin';
import { createNodeHost, type NodeHost } from '../testing/nodeHost';
import { DownloadError, downloadSigned } from './download';
import { callEdgeFunction, fetchDataKey, parseJsonResponse, signedUrlOf } from './edge';
import type { BackendAccess } from './types';

describe('answers of the sign functions', () => {
  it.each([
    [{ download_url: 'https://a/1' }, 'https://a/1'],
    [{ download_url: null, signed_url: 'https://a/2' }, 'https://a/2'],
    [{ signed_url: 'https://a/3' }, 'https://a/3'],
  ])('%j gives %s', (answer, url) => {
    expect(signedUrlOf(answer, 'photo 1')).toBe(url);
  });

  it.each([[{ download_url: '', signed_url: 'https://a/2' }], [{}], [null], [{ download_url: 5 }], ['https://a/1']])(
    '%j has no URL',
    (answer) => {
      expect(() => signedUrlOf(answer, 'photo 1')).toThrow('photo 1: signed download URL missing');
    },
  );

  it('parses JSON answers, empty text as null', () => {
    expect(parseJsonResponse('', 'x')).toBeNull();
    expect(parseJsonResponse('{"a":[1]}', 'x')).toEqual({ a: [1] });
    expect(() => parseJsonResponse('<html>', 'sign photo 1')).toThrow('sign photo 1: response was not valid JSON');
  });
});

describe('against the stand-in', () => {
  let standin: Standin;
  let host: NodeHost;
  let access: BackendAccess;
  const photoPath = () => standin.media.find((m) => m.userId === standin.accounts[0].userId)!.filePath;

  beforeAll(async () => {
    standin = await startStandin();
  });
  afterAll(async () => {
    await standin.close();
  });
  beforeEach(async () => {
    standin.faults.clear();
    host = createNodeHost('/nonexistent');
    setTransport(host);
    const a = standin.accounts[0];
    access = {
      client: await signedInClient(standin.url, standin.anonKey, a.email, a.password),
      url: standin.url,
      anonKey: standin.anonKey,
    };
  });

  const hostFetches = () => host.calls.filter((c) => c.command === 'plugin:http|fetch');

  it('answers through the client, and through the host once when the client call fails', async () => {
    const body = { stored_path: photoPath() };
    expect(
      signedUrlOf(await callEdgeFunction(access, 'r2-photo-sign-download', body, 'sign photo 1'), 'photo 1'),
    ).toMatch(/^http/);
    expect(hostFetches()).toEqual([]);

    standin.faults.set('functions:r2-photo-sign-download', { status: 503, body: { error: 'busy' }, times: 1 });
    const answer = await callEdgeFunction(access, 'r2-photo-sign-download', body, 'sign photo 1');
    expect(signedUrlOf(answer, 'photo 1')).toMatch(/^http/);
    const [call] = hostFetches();
    const config = call.args.clientConfig as { url: string; method: string; headers: [string, string][]; data: string };
    expect(config.url).toBe(`${standin.url}/functions/v1/r2-photo-sign-download`);
    expect(config.method).toBe('POST');
    expect(Object.fromEntries(config.headers)).toEqual({
      Authorization: `Bearer ${(await access.client.auth.getSession()).data.session!.access_token}`,
      apikey: standin.anonKey,
      'Content-Type': 'application/json',
    });
    expect(JSON.parse(config.data)).toEqual(body);
  });

  it.each([
    [
      { status: 500, body: { error: 'nope' } },
      'Edge Function returned a non-2xx status code; native HTTP fallback failed: nope',
    ],
    [
      { status: 502, body: { message: 'bad gateway' } },
      'Edge Function returned a non-2xx status code; native HTTP fallback failed: sign photo 1: Edge Function returned HTTP 502',
    ],
    [
      { status: 500, body: 'oops' },
      'Edge Function returned a non-2xx status code; native HTTP fallback failed: sign photo 1: response was not valid JSON',
    ],
  ])('composes both messages when the host path fails too (%j)', async (fault, message) => {
    standin.faults.set('functions:r2-photo-sign-download', fault);
    await expect(
      callEdgeFunction(access, 'r2-photo-sign-download', { stored_path: photoPath() }, 'sign photo 1'),
    ).rejects.toThrow(message);
  });

  it('needs a session for the host path', async () => {
    await access.client.auth.signOut({ scope: 'local' });
    standin.faults.set('functions:get-user-dek', { status: 500, body: { error: 'x' } });
    await expect(callEdgeFunction(access, 'get-user-dek', undefined, 'DEK fetch')).rejects.toThrow(
      /; native HTTP fallback failed: DEK fetch: no active Supabase session$/,
    );
  });

  it('gives no data key for an empty host answer or a null "dek", and refuses one of the wrong length', async () => {
    standin.faults.set('functions:get-user-dek', { status: 500, body: { error: 'x' }, times: 1 });
    host.overrides['plugin:http|fetch_read_body'] = () => new Uint8Array();
    expect(await fetchDataKey(access)).toBeNull();
    delete host.overrides['plugin:http|fetch_read_body'];

    const login = async (dataKey: string | null) => {
      const a = standin.addAccount({
        email: `k${randomBytes(4).toString('hex')}@example.com`,
        password: 'pw-123456',
        dataKey,
      });
      return { ...access, client: await signedInClient(standin.url, standin.anonKey, a.email, a.password) };
    };
    expect(await fetchDataKey(await login(null))).toBeNull();
    await expect(fetchDataKey(await login(randomBytes(31).toString('base64')))).rejects.toThrow(
      'DEK fetch failed: Invalid DEK length: expected 32 bytes, got 31. Backup found encrypted media with complete metadata, so it needs the DEK to decrypt those files.',
    );
    expect(await fetchDataKey(access)).not.toBeNull();
  });

  it.each([403, 404])('refuses a download answered %i with its status and no second try', async (status) => {
    const url = signedUrlOf(
      await callEdgeFunction(access, 'r2-photo-sign-download', { stored_path: photoPath() }, 's'),
      'p',
    );
    standin.faults.set(`storage:${photoPath()}`, { status, body: 'Denied' });
    const failure = await downloadSigned(url, 'photo 9').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DownloadError);
    expect(failure).toMatchObject({ status, message: `photo 9: download failed with HTTP ${status}` });
    expect(hostFetches()).toEqual([]);
  });

  it('composes both messages when neither path gets an answer', async () => {
    const url = signedUrlOf(
      await callEdgeFunction(access, 'r2-photo-sign-download', { stored_path: photoPath() }, 's'),
      'p',
    );
    standin.faults.set(`storage:${photoPath()}`, { offline: true });
    await expect(downloadSigned(url, 'photo 9')).rejects.toThrow(
      /^photo 9: download failed: fetch failed; native HTTP fallback failed: /,
    );
  });
});
