// The hosted backend's client, created once, on first use, from the build settings.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { buildSettings } from './config';

export type Backend = SupabaseClient;

let client: Backend | null = null;

export function getBackend(): Backend {
  client ??= createClient(buildSettings.supabaseUrl, buildSettings.anonKey);
  return client;
}
