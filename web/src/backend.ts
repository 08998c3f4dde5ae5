// The hosted backend's client, created once from the build settings.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { hostFetch } from './bridge/http';
import { buildSettings, type BuildSettings } from './config';

export type Backend = SupabaseClient;

/** The client's requests, which can be given up on all at once. */
interface RequestGate {
  fetch: typeof fetch;
  /** Ends every request in flight and fails every request started until `reopen`. */
  close(): void;
  reopen(): void;
}

const urlOf = (input: RequestInfo | URL): string =>
  typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;

/**
 * Whether a request of the client goes through the host's HTTP client rather
 * than the page's fetch: edge-function calls with a text body or none. The web
 * view's network stack opens a new connection for every POST (only requests
 * of idempotent methods reuse one), which costs set-up round trips per call;
 * the host keeps its connections alive.
 */
export function goesThroughHost(supabaseUrl: string, input: RequestInfo | URL, init: RequestInit = {}): boolean {
  if (typeof input !== 'string' && !(input instanceof URL)) return false;
  const method = (init.method ?? 'GET').toUpperCase();
  const textBody = init.body === undefined || init.body === null || typeof init.body === 'string';
  return method === 'POST' && textBody && urlOf(input).startsWith(`${supabaseUrl}/functions/v1/`);
}

function viaHost(input: RequestInfo | URL, init: RequestInit): Promise<Response> {
  return hostFetch(urlOf(input), {
    method: init.method,
    headers: Object.fromEntries(new Headers(init.headers).entries()),
    body: typeof init.body === 'string' ? init.body : undefined,
    signal: init.signal ?? undefined,
  });
}

function requestGate(supabaseUrl: string): RequestGate {
  let controller = new AbortController();
  return {
    fetch: (input, init) => {
      const signal = init?.signal ? AbortSignal.any([init.signal, controller.signal]) : controller.signal;
      const request = { ...init, signal };
      return goesThroughHost(supabaseUrl, input, init) ? viaHost(input, request) : fetch(input, request);
    },
    close: () => controller.abort(),
    reopen: () => {
      if (controller.signal.aborted) controller = new AbortController();
    },
  };
}

const gates = new WeakMap<Backend, RequestGate>();

/**
 * A client with the library's defaults: the session kept in local storage and
 * refreshed automatically. Its requests pass a gate that `boundRequests` can
 * close; edge-function calls go through the host (`goesThroughHost`).
 */
export function createBackend(settings: BuildSettings = buildSettings): Backend {
  const gate = requestGate(settings.supabaseUrl);
  const backend = createClient(settings.supabaseUrl, settings.anonKey, { global: { fetch: gate.fetch } });
  gates.set(backend, gate);
  return backend;
}

/**
 * Runs `work`; once `ms` have passed without it ending, every request of the
 * client still open, or started before `work` ends, fails at once, so that
 * work waiting on a stalled connection ends with an error.
 */
export async function boundRequests<T>(backend: Backend, ms: number, work: () => Promise<T>): Promise<T> {
  const gate = gates.get(backend);
  const timer = setTimeout(() => gate?.close(), ms);
  try {
    return await work();
  } finally {
    clearTimeout(timer);
    gate?.reopen();
  }
}

let client: Backend | null = null;

export function getBackend(): Backend {
  client ??= createBackend();
  return client;
}

/** Makes `backend` the client that every module uses; tests point it at a stand-in. */
export function setBackend(backend: Backend | null): void {
  client = backend;
}
