// Which of the backend client's requests go through the host (edge-function
// calls), against the stand-in.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createBackend, goesThroughHost, type Backend } from '../backend';
import { setTransport } from '../bridge';
import { createNodeHost, type NodeHost } from '../testing/nodeHost';
import { startStandin, type Standin } from '../testing/standin';

const base = 'https://abcd.example.co';

describe('requests that go through the host', () => {
  it.each([
    ['an edge-function call', `${base}/functions/v1/r2-sign-download`, { method: 'POST', body: '{}' }, true],
    ['one in lower case, without a body', new URL(`${base}/functions/v1/get-user-dek`), { method: 'post' }, true],
    ['a function read with GET', `${base}/functions/v1/get-user-dek`, { method: 'GET' }, false],
    ['a binary body', `${base}/functions/v1/upload`, { method: 'POST', body: new Blob(['x']) }, false],
    ['a table read', `${base}/rest/v1/cases?select=*`, {}, false],
    ['a procedure call', `${base}/rest/v1/rpc/get_revenue_summary_metrics`, { method: 'POST', body: '{}' }, false],
    ['the sign-in', `${base}/auth/v1/token?grant_type=password`, { method: 'POST', body: '{}' }, false],
    ['another origin', `https://abcd.example.com/functions/v1/r2-sign-download`, { method: 'POST', body: '{}' }, false],
    ['a Request object', new Request(`${base}/functions/v1/x`, { method: 'POST' }), {}, false],
  ])('%s', (_, input, init, expected) => {
    expect(goesThroughHost(base, input, init)).toBe(expected);
  });
});

describe('the backend client with a host', () => {
  let standin: Standin;
  let host: NodeHost;
  let root: string;
  let client: Backend;

  beforeAll(async () => {
    standin = await startStandin({});
    root = await mkdtemp(join(tmpdir(), 'kavlor-backend-'));
    host = createNodeHost(root);
    setTransport(host);
    client = createBackend({ supabaseUrl: standin.url, anonKey: standin.anonKey });
    const account = standin.accounts[0];
    const { error } = await client.auth.signInWithPassword({ email: account.email, password: account.password });
    expect(error).toBeNull();
  });
  afterAll(async () => {
    setTransport(null);
    await standin.close();
    await rm(root, { recursive: true, force: true });
  });

  it('sends edge-function calls through the host with their headers and body, and the rest itself', async () => {
    host.calls.length = 0;
    const { userId } = standin.accounts[0];
    const photos = standin.tables.case_photos as { file_path: string }[];
    const storedPath = photos.find((p) => p.file_path.startsWith(`${userId}/`))!.file_path;
    const answer: { data: unknown; error: unknown } = await client.functions.invoke('r2-photo-sign-download', {
      body: { stored_path: storedPath },
    });
    expect(answer.error).toBeNull();
    expect((answer.data as { download_url: string }).download_url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\//);
    const cases = await client.from('cases').select('id').limit(1);
    expect(cases.error).toBeNull();

    const sent = host.calls.filter((c) => c.command === 'plugin:http|fetch');
    expect(sent.map((c) => (c.args.clientConfig as { url: string }).url)).toEqual([
      `${standin.url}/functions/v1/r2-photo-sign-download`,
    ]);
    const call = standin.log.filter((e) => e.route === 'functions:r2-photo-sign-download').at(-1)!;
    const session = (await client.auth.getSession()).data.session!;
    expect(call.headers.authorization).toBe(`Bearer ${session.access_token}`);
    expect(call.headers['content-type']).toBe('application/json');
    expect(call.body).toEqual({ stored_path: storedPath });
  });
});
