// @vitest-environment node
// Vectors are made with Node's own crypto module, independently of the code under test.
import { createCipheriv, createHash, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { decodeBase64, decodeBase64Field } from './base64';
import {
  aesGcmDecrypt,
  decryptField,
  decryptMedia,
  hasMediaKeyInfo,
  importDecryptionKey,
  looksEncrypted,
  sha256Hex,
} from './crypto';
import type { MediaRow } from './types';

function seal(key: Buffer, iv: Buffer, plain: Buffer, aad?: Buffer): { ciphertext: Buffer; tag: Buffer } {
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  if (aad) cipher.setAAD(aad);
  const ciphertext = Buffer.concat([cipher.update(plain), cipher.final()]);
  return { ciphertext, tag: cipher.getAuthTag() };
}

const b64 = (b: Buffer) => b.toString('base64');
const bytes = (b: Buffer) => new Uint8Array(b);

/** An encrypted media object as the backend stores it: file key wrapped by the data key. */
function encryptedMedia(dek: Buffer, plain: Buffer, wrappedKey?: Buffer) {
  const fileKey = randomBytes(32);
  const keyIv = randomBytes(12);
  const wrapped = seal(dek, keyIv, wrappedKey ?? fileKey);
  const mediaIv = randomBytes(12);
  const media = seal(fileKey, mediaIv, plain);
  const row: MediaRow = {
    id: 'm1',
    is_encrypted: true,
    encrypted_file_key: b64(Buffer.concat([wrapped.ciphertext, wrapped.tag])),
    file_key_iv: b64(keyIv),
    encrypted_aad: { media_iv: b64(mediaIv), media_auth_tag: b64(media.tag) },
  };
  return { row, ciphertext: bytes(media.ciphertext) };
}

describe('AES-GCM', () => {
  const key = randomBytes(32);
  const iv = randomBytes(12);
  const plain = randomBytes(1000);
  const { ciphertext, tag } = seal(key, iv, plain);

  it('decrypts what Node encrypted', async () => {
    const out = await aesGcmDecrypt(bytes(ciphertext), await importDecryptionKey(bytes(key)), bytes(iv), bytes(tag));
    expect(Buffer.from(out).equals(plain)).toBe(true);
  });

  it.each([
    ['a wrong key', randomBytes(32), iv, ciphertext, tag, /^AES-GCM decrypt failed\./],
    [
      'altered data',
      key,
      iv,
      Buffer.concat([ciphertext.subarray(0, 10), Buffer.from([ciphertext[10] ^ 1]), ciphertext.subarray(11)]),
      tag,
      /^AES-GCM decrypt failed\./,
    ],
    [
      'an 11-byte IV',
      key,
      iv.subarray(0, 11),
      ciphertext,
      tag,
      /^Invalid AES-GCM IV length: expected 12 bytes, got 11$/,
    ],
    [
      'a 15-byte tag',
      key,
      iv,
      ciphertext,
      tag.subarray(0, 15),
      /^Invalid AES-GCM auth tag length: expected 16 bytes, got 15$/,
    ],
  ])('fails on %s', async (_, k, i, c, t, message) => {
    await expect(aesGcmDecrypt(bytes(c), await importDecryptionKey(bytes(k)), bytes(i), bytes(t))).rejects.toThrow(
      message,
    );
  });
});

describe('media decryption', () => {
  const dek = randomBytes(32);
  const plain = randomBytes(4096);

  it('unwraps the file key and decrypts the object', async () => {
    const { row, ciphertext } = encryptedMedia(dek, plain);
    const out = await decryptMedia(ciphertext, await importDecryptionKey(bytes(dek)), row, 'photo m1');
    expect(Buffer.from(out).equals(plain)).toBe(true);
  });

  it('returns the bytes unchanged when the row is not encrypted or its key information is incomplete', async () => {
    const { row, ciphertext } = encryptedMedia(dek, plain);
    for (const r of [
      { ...row, is_encrypted: false },
      { ...row, file_key_iv: undefined },
      { ...row, encrypted_aad: { media_iv: 'AAAA' } },
    ]) {
      expect(await decryptMedia(ciphertext, null, r, 'photo m1')).toBe(ciphertext);
    }
    expect(hasMediaKeyInfo({ ...row, encrypted_file_key: '' })).toBe(false);
    expect(hasMediaKeyInfo(row)).toBe(true);
  });

  const cases: [string, (r: MediaRow) => MediaRow, string | RegExp][] = [
    [
      'a 16-byte wrapped key',
      (r) => ({ ...r, encrypted_file_key: b64(randomBytes(16)) }),
      'photo m1: encrypted_file_key is too short',
    ],
    ['a key IV that is not base64', (r) => ({ ...r, file_key_iv: 'no!' }), 'photo m1: file_key_iv is not valid base64'],
    [
      'a blank media IV',
      (r) => ({ ...r, encrypted_aad: { ...(r.encrypted_aad as object), media_iv: '  ' } }),
      'photo m1: encrypted_aad.media_iv is missing',
    ],
    [
      'a 15-byte media tag',
      (r) => ({ ...r, encrypted_aad: { ...(r.encrypted_aad as object), media_auth_tag: b64(randomBytes(15)) } }),
      'photo m1: Invalid AES-GCM auth tag length: expected 16 bytes, got 15',
    ],
    [
      'a tampered media tag',
      (r) => ({ ...r, encrypted_aad: { ...(r.encrypted_aad as object), media_auth_tag: b64(randomBytes(16)) } }),
      /^photo m1: AES-GCM decrypt failed\./,
    ],
  ];
  it.each(cases)('fails on %s with the label in front once', async (_, change, message) => {
    const { row, ciphertext } = encryptedMedia(dek, plain);
    await expect(
      decryptMedia(ciphertext, await importDecryptionKey(bytes(dek)), change(row), 'photo m1'),
    ).rejects.toThrow(message);
  });

  it('fails on a wrong data key, without a data key, and on a file key of the wrong length', async () => {
    const { row, ciphertext } = encryptedMedia(dek, plain);
    await expect(
      decryptMedia(ciphertext, await importDecryptionKey(bytes(randomBytes(32))), row, 'video v9'),
    ).rejects.toThrow(/^video v9: AES-GCM decrypt failed\./);
    await expect(decryptMedia(ciphertext, null, row, 'video v9')).rejects.toThrow(
      'video v9: encrypted media cannot be decrypted because the DEK is unavailable',
    );
    const short = encryptedMedia(dek, plain, randomBytes(31));
    await expect(
      decryptMedia(short.ciphertext, await importDecryptionKey(bytes(dek)), short.row, 'video v9'),
    ).rejects.toThrow('video v9: decrypted file key has invalid length 31');
  });
});

describe('encrypted text fields', () => {
  const dek = randomBytes(32);
  const aad = Buffer.from('patients:full_name:p1:u1', 'utf8');
  const field = (plain: Buffer, iv = randomBytes(12)) => {
    const { ciphertext, tag } = seal(dek, iv, plain, aad);
    return `${b64(iv)}:${b64(Buffer.concat([ciphertext, tag]))}`;
  };

  it('decrypts with the right additional data and refuses any other', async () => {
    const key = await importDecryptionKey(bytes(dek));
    const text = field(Buffer.from('Asha Rao ₹', 'utf8'));
    expect(looksEncrypted(text)).toBe(true);
    expect(await decryptField(text, key, bytes(aad))).toBe('Asha Rao ₹');
    await expect(decryptField(text, key, bytes(Buffer.from('patients:full_name:p1:u2')))).rejects.toThrow();
  });

  it('turns invalid UTF-8 into U+FFFD', async () => {
    const text = field(Buffer.from([0x41, 0xff, 0x42]));
    expect(await decryptField(text, await importDecryptionKey(bytes(dek)), bytes(aad))).toBe('A\uFFFDB');
  });

  it.each([
    ['Asha Rao', false],
    ['abcd:', false],
    [':abcd', false],
    ['abcd:ab:cd', false],
    ['abcd:ab!d', false],
    ['abc:abcd', true],
    ['AAAAAAAAAAAAAAAA:AAAA', true],
    ['a:abcd', false],
  ])('looksEncrypted(%j) is %s', (text, expected) => {
    expect(looksEncrypted(text)).toBe(expected);
  });
});

describe('base64 and SHA-256', () => {
  it.each(['', 'Zg==', 'Zm8=', 'Zm9v', 'Zm9vYg', ' Zm9v\nYmFy\t', '+/+/', 'Zh=='])(
    'decodes %j as Node does',
    (text) => {
      expect(Buffer.from(decodeBase64(text)!).equals(Buffer.from(text, 'base64'))).toBe(true);
    },
  );

  it.each(['Zm9vY', 'Zm=9', 'Zm9v=', 'Zm9v===', '-_', 'é'])('refuses %j', (text) => {
    expect(decodeBase64(text)).toBeNull();
  });

  it.each([
    [null, 'dek is missing'],
    ['   ', 'dek is missing'],
    [42, 'dek is missing'],
    ['**', 'dek is not valid base64'],
  ])('decodeBase64Field(%j) fails with %s', (value, message) => {
    expect(() => decodeBase64Field(value, 'dek')).toThrow(message);
  });

  it('hashes exactly the given bytes', async () => {
    const data = randomBytes(70000);
    expect(await sha256Hex(bytes(data))).toBe(createHash('sha256').update(data).digest('hex'));
    expect(await sha256Hex(new Uint8Array())).toBe(createHash('sha256').digest('hex'));
  });
});
