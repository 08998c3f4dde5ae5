// The hosted backend's client, created once from the build settings.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { buildSettings, type BuildSettings } from './config';

export type Backend = SupabaseClient;

/** A client with the library's defaults: the session kept in local storage and refreshed automatically. */
export const createBackend = (settings: BuildSettings = buildSettings): Backend =>
  createClient(settings.supabaseUrl, settings.anonKey);

let client: Backend | null = null;

export function getBackend(): Backend {
  client ??= createBackend();
  return client;
}

/** Makes `backend` the client that every module uses; tests point it at a stand-in. */
export function setBackend(backend: Backend | null): void {
  client = backend;
}
