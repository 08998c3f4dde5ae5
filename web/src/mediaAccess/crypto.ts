// AES-GCM decryption of wrapped file keys, media and text fields; SHA-256.
import { errorText } from '../errorText';
import { decodeBase64, decodeBase64Field } from './base64';
import type { MediaRow } from './types';

const KEY_BYTES = 32;
const IV_BYTES = 12;
const TAG_BYTES = 16;

/** A raw AES-GCM key that cannot be exported and serves only to decrypt. */
export function importDecryptionKey(bytes: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', bytes, { name: 'AES-GCM' }, false, ['decrypt']);
}

function checkIvAndTag(iv: Uint8Array, tag: Uint8Array): void {
  if (iv.length !== IV_BYTES)
    throw new Error(`Invalid AES-GCM IV length: expected ${IV_BYTES} bytes, got ${iv.length}`);
  if (tag.length !== TAG_BYTES) {
    throw new Error(`Invalid AES-GCM auth tag length: expected ${TAG_BYTES} bytes, got ${tag.length}`);
  }
}

export async function aesGcmDecrypt(
  ciphertext: Uint8Array,
  key: CryptoKey,
  iv: Uint8Array<ArrayBuffer>,
  tag: Uint8Array,
): Promise<Uint8Array<ArrayBuffer>> {
  checkIvAndTag(iv, tag);
  const sealed = new Uint8Array(ciphertext.length + TAG_BYTES);
  sealed.set(ciphertext);
  sealed.set(tag, ciphertext.length);
  try {
    return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, sealed));
  } catch (e) {
    throw new Error(decryptFailedMessage(errorText(e)));
  }
}

/** "AES-GCM decrypt failed.", with the crypto facility's own words after it when it gives any. */
export const decryptFailedMessage = (detail: string) =>
  detail ? `AES-GCM decrypt failed. ${detail}` : 'AES-GCM decrypt failed.';

function aadMember(row: MediaRow, name: 'media_iv' | 'media_auth_tag'): unknown {
  const aad = row.encrypted_aad;
  return typeof aad === 'object' && aad !== null ? (aad as Record<string, unknown>)[name] : undefined;
}

const present = (v: unknown) => v !== undefined && v !== null && v !== '';

export function hasMediaKeyInfo(row: MediaRow): boolean {
  return (
    present(row.encrypted_file_key) &&
    present(row.file_key_iv) &&
    present(aadMember(row, 'media_iv')) &&
    present(aadMember(row, 'media_auth_tag'))
  );
}

/** The row's object needs decrypting: it is marked encrypted and its key information is complete. */
export function needsDecryption(row: MediaRow): boolean {
  return row.is_encrypted === true && hasMediaKeyInfo(row);
}

/** What decrypts one media object: its unwrapped file key (raw bytes; wipe after use), IV and tag. */
export interface MediaKey {
  fileKey: Uint8Array<ArrayBuffer>;
  iv: Uint8Array<ArrayBuffer>;
  tag: Uint8Array<ArrayBuffer>;
}

/** The message of a failure while decrypting the item `label`, with the label in front exactly once. */
export function labelled(e: unknown, label: string): Error {
  const message = errorText(e);
  return new Error(message.startsWith(`${label}: `) ? message : `${label}: ${message}`);
}

/**
 * The key that decrypts the row's object, or null when it is stored as
 * downloaded; fails with the messages of `decryptMedia` before its last step.
 */
export async function mediaKeyOf(dataKey: CryptoKey | null, row: MediaRow, label: string): Promise<MediaKey | null> {
  if (!needsDecryption(row)) return null;
  if (!dataKey) throw new Error(`${label}: encrypted media cannot be decrypted because the DEK is unavailable`);
  try {
    const wrapped = decodeBase64Field(row.encrypted_file_key, `${label}: encrypted_file_key`);
    if (wrapped.length < TAG_BYTES + 1) throw new Error(`${label}: encrypted_file_key is too short`);
    const keyIv = decodeBase64Field(row.file_key_iv, `${label}: file_key_iv`);
    const fileKey = await aesGcmDecrypt(
      wrapped.subarray(0, wrapped.length - TAG_BYTES),
      dataKey,
      keyIv,
      wrapped.subarray(wrapped.length - TAG_BYTES),
    );
    if (fileKey.length !== KEY_BYTES) {
      fileKey.fill(0);
      throw new Error(`${label}: decrypted file key has invalid length ${fileKey.length}`);
    }
    try {
      const iv = decodeBase64Field(aadMember(row, 'media_iv'), `${label}: encrypted_aad.media_iv`);
      const tag = decodeBase64Field(aadMember(row, 'media_auth_tag'), `${label}: encrypted_aad.media_auth_tag`);
      checkIvAndTag(iv, tag);
      return { fileKey, iv, tag };
    } catch (e) {
      fileKey.fill(0);
      throw e;
    }
  } catch (e) {
    throw labelled(e, label);
  }
}

export async function decryptMedia(
  bytes: Uint8Array<ArrayBuffer>,
  dataKey: CryptoKey | null,
  row: MediaRow,
  label: string,
): Promise<Uint8Array<ArrayBuffer>> {
  const key = await mediaKeyOf(dataKey, row, label);
  if (!key) return bytes;
  try {
    return await aesGcmDecrypt(bytes, await importDecryptionKey(key.fileKey), key.iv, key.tag);
  } catch (e) {
    throw labelled(e, label);
  } finally {
    key.fileKey.fill(0);
  }
}

/** "<base64 IV>:<base64 ciphertext and tag>". */
export function looksEncrypted(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  const parts = text.split(':');
  return parts.length === 2 && parts.every((p) => p !== '' && decodeBase64(p) !== null);
}

export async function decryptField(text: string, key: CryptoKey, aad: Uint8Array<ArrayBuffer>): Promise<string> {
  const [ivText, sealedText] = text.split(':');
  const iv = decodeBase64Field(ivText, 'iv');
  const sealed = decodeBase64Field(sealedText, 'ciphertext');
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: aad, tagLength: 128 }, key, sealed);
  return new TextDecoder().decode(plain);
}

export async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex;
}
