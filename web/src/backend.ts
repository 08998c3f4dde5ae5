// The hosted backend's client, created once from the build settings.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { buildSettings, type BuildSettings } from './config';

export type Backend = SupabaseClient;

/** The client's requests, which can be given up on all at once. */
interface RequestGate {
  fetch: typeof fetch;
  /** Ends every request in flight and fails every request started until `reopen`. */
  close(): void;
  reopen(): void;
}

function requestGate(): RequestGate {
  let controller = new AbortController();
  return {
    fetch: (input, init) => {
      const signal = init?.signal ? AbortSignal.any([init.signal, controller.signal]) : controller.signal;
      return fetch(input, { ...init, signal });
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
 * refreshed automatically. Its requests pass a gate that `boundRequests` can close.
 */
export function createBackend(settings: BuildSettings = buildSettings): Backend {
  const gate = requestGate();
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
