// @vitest-environment node
// Media saved into files by the host (the Node host here), against the stand-in: what is
// written, and every failure in the words of downloadSigned and decryptMedia.
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { signedInClient, startStandin, type Standin } from '../testing/standin';
import { createNodeHost } from '../testing/nodeHost';
import { decodeBase64 } from './base64';
import { importDecryptionKey } from './crypto';
import { DownloadError, saveMedia } from './download';
import { callEdgeFunction, signedUrlOf } from './edge';
import type { BackendAccess, MediaRow } from './types';

type Row = MediaRow & { file_path: string; encrypted_aad: { media_iv: string; media_auth_tag: string } };

describe('media saved by the host', () => {
  let standin: Standin;
  let access: BackendAccess;
  let dataKey: CryptoKey;
  let folder: string;
  beforeAll(async () => {
    standin = await startStandin();
    const a = standin.accounts[0];
    const client = await signedInClient(standin.url, standin.anonKey, a.email, a.password);
    access = { client, url: standin.url, anonKey: standin.anonKey };
    dataKey = await importDecryptionKey(decodeBase64(a.dataKey)!);
  });
  afterAll(async () => {
    await standin.close();
  });
  beforeEach(() => {
    standin.faults.clear();
    folder = mkdtempSync(join(tmpdir(), 'save-media-'));
    setTransport(createNodeHost(folder));
  });

  const mine = (row: Row) => standin.media.some((m) => m.rowId === row.id && m.userId === standin.accounts[0].userId);
  const photo = (encrypted: boolean) =>
    (standin.tables.case_photos as Row[]).find((p) => p.file_path && p.is_encrypted === encrypted && mine(p))!;
  const urlOf = async (row: Row) =>
    signedUrlOf(await callEdgeFunction(access, 'r2-photo-sign-download', { stored_path: row.file_path }, 's'), 'p');
  const requests = (row: Row) => standin.log.filter((e) => e.route === `storage:${row.file_path}`).length;
  const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

  it.each([false, true])(
    'writes the plain bytes of a photo (stored encrypted: %s), answers size and hash',
    async (encrypted) => {
      const row = photo(encrypted);
      const source = standin.media.find((m) => m.rowId === row.id)!;
      const path = join(folder, 'photo_001.jpg');
      const saved = await saveMedia(await urlOf(row), path, dataKey, row, 'photo 9');
      const written = readFileSync(path);
      expect(sha256(written)).toBe(source.sha256);
      expect(saved).toEqual({ size: source.size, sha256: source.sha256 });
    },
  );

  const tampered = (row: Row): Row => {
    const tag = decodeBase64(row.encrypted_aad.media_auth_tag)!;
    tag[0] ^= 1;
    return { ...row, encrypted_aad: { ...row.encrypted_aad, media_auth_tag: Buffer.from(tag).toString('base64') } };
  };

  const refused = 'photo 9: download failed with HTTP';
  it.each([
    { name: '404', encrypted: false, fault: { status: 404 }, status: 404, message: `${refused} 404`, tries: 1 },
    { name: '403', encrypted: true, fault: { status: 403 }, status: 403, message: `${refused} 403`, tries: 1 },
    {
      name: 'a body cut off',
      encrypted: false,
      fault: { reset: true },
      message: /^the connection was closed while downloading/,
      tries: 1,
    },
    {
      name: 'no answer on both tries',
      encrypted: false,
      fault: { offline: true },
      message: /^photo 9: download failed: .+; native HTTP fallback failed: .+$/,
      tries: 2,
    },
    {
      name: 'a tampered tag',
      encrypted: true,
      change: tampered,
      message: 'photo 9: AES-GCM decrypt failed. The authentication tag does not match the data.',
      tries: 1,
    },
    {
      name: 'no data key',
      encrypted: true,
      noKey: true,
      message: 'photo 9: encrypted media cannot be decrypted because the DEK is unavailable',
      tries: 1,
    },
    {
      name: 'no data key and a 404',
      encrypted: true,
      noKey: true,
      fault: { status: 404 },
      status: 404,
      message: `${refused} 404`,
      tries: 1,
    },
  ])('fails on $name and leaves no file', async ({ encrypted, fault, change, noKey, status, message, tries }) => {
    const row = photo(encrypted);
    const url = await urlOf(row);
    if (fault) standin.faults.set(`storage:${row.file_path}`, fault);
    const before = requests(row);
    const path = join(folder, 'photo_001.jpg');
    const failure: unknown = await saveMedia(
      url,
      path,
      noKey ? null : dataKey,
      change ? change(row) : row,
      'photo 9',
    ).then(
      () => null,
      (e: unknown) => e,
    );
    if (!(failure instanceof Error)) throw new Error('the photo was saved');
    if (typeof message === 'string') expect(failure.message).toBe(message);
    else expect(failure.message).toMatch(message);
    if (status) expect(failure).toMatchObject({ status });
    else expect(failure).not.toBeInstanceOf(DownloadError);
    expect(requests(row) - before).toBe(tries);
    expect(readdirSync(folder)).toEqual([]);
  });

  it('saves the photo on a second try when the first gets no answer at all', async () => {
    const row = photo(true);
    standin.faults.set(`storage:${row.file_path}`, { offline: true, times: 1 });
    const before = requests(row);
    const saved = await saveMedia(await urlOf(row), join(folder, 'photo_001.jpg'), dataKey, row, 'photo 9');
    expect(requests(row) - before).toBe(2);
    expect(existsSync(join(folder, 'photo_001.jpg'))).toBe(true);
    expect(saved.sha256).toBe(sha256(readFileSync(join(folder, 'photo_001.jpg'))));
  });
});
