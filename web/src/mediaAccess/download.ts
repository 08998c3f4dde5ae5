// Downloads of signed object-storage URLs: into the page, with one more try
// through the host's HTTP command when the web view's fetch gets no answer at
// all; or straight into a file by the host, decrypted and hashed there.
import { writeFile } from '../bridge/fs';
import {
  hostDownloadToFile,
  hostFetch,
  isDownloadFailure,
  type DownloadScope,
  type SavedDownload,
  type TransferScope,
} from '../bridge/http';
import { errorText } from '../errorText';
import { decryptFailedMessage, mediaKeyOf, type MediaKey } from './crypto';
import { FALLBACK_FAILED } from './edge';
import type { MediaRow } from './types';

/** A download answered with a status outside 2xx; 404: the object does not exist. */
export class DownloadError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'DownloadError';
  }
}

function refused(response: Response, label: string): DownloadError {
  void response.body?.cancel().catch(() => undefined);
  return new DownloadError(`${label}: download failed with HTTP ${response.status}`, response.status);
}

/** The object's bytes. `signal` ends a download that is no longer wanted; `owner` is its work on the host. */
export async function downloadSigned(
  url: string,
  label: string,
  signal?: AbortSignal,
  owner?: number,
): Promise<Uint8Array<ArrayBuffer>> {
  let response: Response;
  try {
    response = await fetch(url, { signal });
  } catch (first) {
    if (signal?.aborted) throw first;
    return downloadThroughHost(url, label, first, { signal, owner });
  }
  if (!response.ok) throw refused(response, label);
  return new Uint8Array(await response.arrayBuffer());
}

/** Both tries of a download failed without an answer: the message names each failure. */
function secondTryFailed(label: string, first: unknown, second: unknown): Error {
  return new Error(`${label}: download failed: ${errorText(first)}; ${FALLBACK_FAILED}: ${errorText(second)}`);
}

async function downloadThroughHost(
  url: string,
  label: string,
  first: unknown,
  transfer: TransferScope,
): Promise<Uint8Array<ArrayBuffer>> {
  const failed = (second: unknown) => secondTryFailed(label, first, second);
  let response: Response;
  try {
    response = await hostFetch(url, { method: 'GET', ...transfer });
  } catch (second) {
    throw failed(second);
  }
  if (!response.ok) throw refused(response, label);
  try {
    return new Uint8Array(await response.arrayBuffer());
  } catch (second) {
    throw failed(second);
  }
}

/** The file at `path` holds exactly `bytes` (created or replaced, atomically, by the host). */
export function writeBinaryFile(path: string, bytes: Uint8Array): Promise<void> {
  return writeFile(path, bytes);
}

/** What `saveMedia` wrote: the length and SHA-256 of the plain bytes. */
export interface SavedFile {
  size: number;
  sha256: string;
}

function savedFile(answer: SavedDownload, label: string): SavedFile {
  if (answer.status < 200 || answer.status > 299 || answer.size === undefined || answer.sha256 === undefined) {
    throw new DownloadError(`${label}: download failed with HTTP ${answer.status}`, answer.status);
  }
  return { size: answer.size, sha256: answer.sha256 };
}

/** The host's form of a media key: file key, IV and tag in one buffer. */
function keyMaterial(key: MediaKey): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(key.fileKey.length + key.iv.length + key.tag.length);
  out.set(key.fileKey);
  out.set(key.iv, key.fileKey.length);
  out.set(key.tag, key.fileKey.length + key.iv.length);
  return out;
}

/** A failure of the host's download as `downloadSigned` and `decryptMedia` word it. */
function asError(e: unknown, label: string): Error {
  if (e instanceof Error) return e;
  if (!isDownloadFailure(e)) return new Error(errorText(e));
  if (e.stage === 'decrypt') return new Error(`${label}: ${decryptFailedMessage(e.message)}`);
  return new Error(e.message);
}

/**
 * `downloadSigned`, the last step of `decryptMedia`, `sha256Hex` and
 * `writeBinaryFile` in one host call, with the same failures: a status outside
 * 2xx is a `DownloadError`; only when no answer arrived at all is there a
 * second try; a body that breaks off passes on in the host's words.
 */
async function downloadToFile(
  url: string,
  path: string,
  label: string,
  key: MediaKey | null,
  transfer: DownloadScope,
): Promise<SavedFile> {
  const material = key ? keyMaterial(key) : undefined;
  const once = async () => savedFile(await hostDownloadToFile(url, path, material, transfer), label);
  try {
    return await once();
  } catch (first) {
    if (!isDownloadFailure(first) || first.stage !== 'request' || transfer.signal?.aborted) throw asError(first, label);
    try {
      return await once();
    } catch (second) {
      if (second instanceof DownloadError) throw second;
      if (isDownloadFailure(second) && second.stage !== 'request' && second.stage !== 'body') {
        throw asError(second, label);
      }
      throw secondTryFailed(label, first, second);
    }
  } finally {
    material?.fill(0);
    key?.fileKey.fill(0);
  }
}

/**
 * One media object from its signed URL into the file at `path`, decrypted
 * where the row says so, without its bytes entering the page. Fails as
 * `downloadSigned` and `decryptMedia` would, in their order. Every host call
 * runs under `transfer`; its `onRequest` learns the id of each host request made for it.
 */
export async function saveMedia(
  url: string,
  path: string,
  dataKey: CryptoKey | null,
  row: MediaRow,
  label: string,
  transfer: DownloadScope = {},
): Promise<SavedFile> {
  let key: MediaKey | null;
  try {
    key = await mediaKeyOf(dataKey, row, label);
  } catch (keyFailure) {
    // The download's own failure (such as a 404) comes before any decryption failure.
    await downloadSigned(url, label, transfer.signal, transfer.owner);
    throw keyFailure;
  }
  return downloadToFile(url, path, label, key, transfer);
}
