// Downloads of signed object-storage URLs, with one more try through the
// host's HTTP command when the web view's fetch gets no answer at all.
import { writeFile } from '../bridge/fs';
import { hostFetch } from '../bridge/http';
import { errorText } from '../errorText';
import { FALLBACK_FAILED } from './edge';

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

/** The object's bytes. `signal` ends a download that is no longer wanted. */
export async function downloadSigned(
  url: string,
  label: string,
  signal?: AbortSignal,
): Promise<Uint8Array<ArrayBuffer>> {
  let response: Response;
  try {
    response = await fetch(url, { signal });
  } catch (first) {
    if (signal?.aborted) throw first;
    return downloadThroughHost(url, label, first, signal);
  }
  if (!response.ok) throw refused(response, label);
  return new Uint8Array(await response.arrayBuffer());
}

async function downloadThroughHost(
  url: string,
  label: string,
  first: unknown,
  signal: AbortSignal | undefined,
): Promise<Uint8Array<ArrayBuffer>> {
  const failed = (second: unknown) =>
    new Error(`${label}: download failed: ${errorText(first)}; ${FALLBACK_FAILED}: ${errorText(second)}`);
  let response: Response;
  try {
    response = await hostFetch(url, { method: 'GET', signal });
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
