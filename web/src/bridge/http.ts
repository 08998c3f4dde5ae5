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

/** What a transfer runs under: its signal, and the work it belongs to on the host (see `CallScope.owner`). */
export interface TransferScope {
  signal?: AbortSignal;
  owner?: number;
}

export interface HostRequestInit extends TransferScope {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

/**
 * The host calls of a request end at once when its signal fires; the caller
 * bounds the whole. They belong to the transfer's owner: the host refuses them
 * once it has ended, and its end waits for them.
 */
const underSignal = ({ signal, owner }: TransferScope): CallScope | undefined =>
  signal || owner !== undefined ? { signal: signal ?? NEVER, boundMs: Infinity, owner } : undefined;

const NEVER = new AbortController().signal;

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
async function makeRequest(clientConfig: Record<string, unknown>, transfer: TransferScope): Promise<number> {
  const { signal } = transfer;
  // Its id is wanted even once the signal has fired: the request is then cancelled.
  const made = invoke<number>('plugin:http|fetch', { clientConfig }, underSignal({ owner: transfer.owner }));
  try {
    return await bounded(made, 'making a request', underSignal(transfer));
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
    init,
  );
  const onAbort = cancelOnAbort(rid, signal);
  try {
    throwIfAborted(signal);
    const answer = await invoke<FetchSendAnswer>('plugin:http|fetch_send', { rid }, underSignal(init));
    const body = await invokeBinary('plugin:http|fetch_read_body', { rid: answer.rid }, undefined, underSignal(init));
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

/** A download into a file: its scope, and who learns the id of its request (for `transferRunning`). */
export interface DownloadScope extends TransferScope {
  onRequest?: (rid: number) => void;
}

/**
 * GETs `url` into the file at `path` (written atomically by the host); the
 * body never enters the page. `keyMaterial` (AES-256-GCM key, IV and tag, 60
 * bytes) has the host decrypt the body first; it travels on the binary path
 * for this call only. Under an owner, the host lands the file only while the
 * owner works. Rejects with a `DownloadFailure` or the host's error text.
 */
export async function hostDownloadToFile(
  url: string,
  path: string,
  keyMaterial?: Uint8Array,
  transfer: DownloadScope = {},
): Promise<SavedDownload> {
  const { signal } = transfer;
  throwIfAborted(signal);
  const rid = await makeRequest({ method: 'GET', url, headers: [], data: null }, transfer);
  transfer.onRequest?.(rid);
  const onAbort = cancelOnAbort(rid, signal);
  try {
    throwIfAborted(signal);
    const answer = await invokeBinary('plugin:http|fetch_to_file', { rid, path }, keyMaterial, underSignal(transfer));
    return JSON.parse(new TextDecoder().decode(answer)) as SavedDownload;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

/** Whether the host's transfer of request `rid` is under way (false once it has ended, or for an unknown id). */
export const transferRunning = (rid: number) => invoke<boolean>('plugin:http|fetch_running', { rid });
