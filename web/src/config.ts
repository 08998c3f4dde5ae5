// Build settings, read once and checked.

function required(name: string, value: string | undefined): string {
  if (!value) throw new Error(`build setting ${name} is missing`);
  return value;
}

export interface BuildSettings {
  supabaseUrl: string;
  anonKey: string;
}

export function readBuildSettings(env: Record<string, string | undefined>): BuildSettings {
  const supabaseUrl = required('VITE_SUPABASE_URL', env.VITE_SUPABASE_URL).replace(/\/+$/, '');
  new URL(supabaseUrl); // throws on a malformed address
  return { supabaseUrl, anonKey: required('VITE_SUPABASE_ANON_KEY', env.VITE_SUPABASE_ANON_KEY) };
}

export const buildSettings: BuildSettings = readBuildSettings({
  VITE_SUPABASE_URL: import.meta.env.VITE_SUPABASE_URL ?? 'http://127.0.0.1:54321',
  VITE_SUPABASE_ANON_KEY: import.meta.env.VITE_SUPABASE_ANON_KEY ?? 'standin-anon-key',
});
