import { bounded, type CallScope } from './bound';
import { invoke, invokeBinary } from './index';

// fetch() through the native HTTP client (scope-checked there), for the
// edge-function fallback, and downloads the host saves into files itself.

interface FetchSendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

export interface HostRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

/** The host calls of a request end at once when its signal fires; the caller bounds the whole. */
const underSignal = (signal: AbortSignal | undefined): CallScope | undefined =>
  signal ? { signal, boundMs: Infinity } : undefined;

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
}

/**
 * Cancels request `rid` when `signal` aborts, also when it aborted while the
 * request was being made. Answers the listener, for removal.
 */
function cancelOnAbort(rid: number, signal: AbortSignal | undefined): () => void {
  const onAbort = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  signal?.addEventListener('abort', onAbort, { once: true });
  if (signal?.aborted) onAbort();
  return onAbort;
}

/**
 * The host's id of a new request. A request that the signal ends while it is
 * being made is cancelled once its id arrives.
 */
async function makeRequest(clientConfig: Record<string, unknown>, signal: AbortSignal | undefined): Promise<number> {
  const made = invoke<number>('plugin:http|fetch', { clientConfig });
  try {
    return await bounded(made, 'making a request', underSignal(signal));
  } catch (e) {
    if (signal?.aborted) void made.then((rid) => cancelOnAbort(rid, signal)).catch(() => undefined);
    throw e;
  }
}

export async function hostFetch(url: string, init: HostRequestInit = {}): Promise<Response> {
  const { signal } = init;
  throwIfAborted(signal);
  const rid = await makeRequest(
    { method: init.method ?? 'GET', url, headers: Object.entries(init.headers ?? {}), data: init.body ?? null },
    signal,
  );
  const onAbort = cancelOnAbort(rid, signal);
  try {
    throwIfAborted(signal);
    const answer = await invoke<FetchSendAnswer>('plugin:http|fetch_send', { rid }, underSignal(signal));
    const body = await invokeBinary('plugin:http|fetch_read_body', { rid: answer.rid }, undefined, underSignal(signal));
    const nullBody = [101, 103, 204, 205, 304].includes(answer.status);
    return new Response(nullBody ? null : (body as BodyInit), {
      status: answer.status,
      statusText: answer.statusText,
      headers: answer.headers,
    });
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

/** The answer to a download into a file: size and SHA-256 of the bytes written, for a 2xx status only. */
export interface SavedDownload {
  status: number;
  statusText: string;
  size?: number;
  sha256?: string;
}

/** Where a download into a file failed, in the host's words. "request": no answer arrived at all. */
export interface DownloadFailure {
  stage: 'request' | 'body' | 'decrypt' | 'write' | 'cancelled';
  message: string;
}

export const isDownloadFailure = (e: unknown): e is DownloadFailure =>
  typeof e === 'object' &&
  e !== null &&
  typeof (e as DownloadFailure).stage === 'string' &&
  typeof (e as DownloadFailure).message === 'string';

/**
 * GETs `url` into the file at `path` (written atomically by the host); the
 * body never enters the page. `keyMaterial` (AES-256-GCM key, IV and tag, 60
 * bytes) has the host decrypt the body first; it travels on the binary path
 * for this call only. `onRequest` learns the request's id (for `transferRunning`).
 * Rejects with a `DownloadFailure` or the host's error text.
 */
export async function hostDownloadToFile(
  url: string,
  path: string,
  keyMaterial?: Uint8Array,
  signal?: AbortSignal,
  onRequest?: (rid: number) => void,
): Promise<SavedDownload> {
  throwIfAborted(signal);
  const rid = await makeRequest({ method: 'GET', url, headers: [], data: null }, signal);
  onRequest?.(rid);
  const onAbort = cancelOnAbort(rid, signal);
  try {
    throwIfAborted(signal);
    const answer = await invokeBinary('plugin:http|fetch_to_file', { rid, path }, keyMaterial, underSignal(signal));
    return JSON.parse(new TextDecoder().decode(answer)) as SavedDownload;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

/** Whether the host's transfer of request `rid` is under way (false once it has ended, or for an unknown id). */
export const transferRunning = (rid: number) => invoke<boolean>('plugin:http|fetch_running', { rid });
