// Shared by the stand-in's tests: a started stand-in and the real supabase-js client against it.

import { createClient } from '@supabase/supabase-js';
import { startStandin } from '../src/index.mjs';

// Node has no WebSocket for the realtime client; nothing here subscribes, so a closed socket suffices.
export class ClosedSocket {
  constructor() {
    this.readyState = 3;
  }
  close() {}
  send() {}
}

export function client(standin, options = {}) {
  return createClient(standin.url, standin.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, ...options.auth },
    realtime: { transport: ClosedSocket },
    global: options.global,
  });
}

export async function signedIn(standin, accountIndex = 0) {
  const supabase = client(standin);
  const account = standin.accounts[accountIndex];
  const { data, error } = await supabase.auth.signInWithPassword({ email: account.email, password: account.password });
  if (error) throw error;
  return { supabase, session: data.session, account };
}

export async function withStandin(options, body) {
  const standin = await startStandin({ size: 'small', ...options });
  try {
    return await body(standin);
  } finally {
    await standin.close();
  }
}

// The select list with which the backup run reads cases.
export const caseSelect =
  '*, patients(full_name, sex), hospitals(name), anesthesia_types(name), case_diagnoses(diagnoses(name)), ' +
  'case_procedures(procedures(name)), case_body_parts(body_parts(name)), case_photos(*), case_videos(*), ' +
  'case_adjustments(id, adjustment_amount, reason, created_at)';

// Plain HTTP as the native side sends it.
export async function nativeRequest(standin, method, pathAndQuery, { token, body, prefer, anonKey } = {}) {
  const headers = { Authorization: `Bearer ${token ?? ''}`, apikey: anonKey ?? standin.anonKey };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (prefer) headers.Prefer = prefer;
  const response = await fetch(standin.url + pathAndQuery, {
    method,
    headers,
    body: body === undefined ? undefined : typeof body === 'string' ? body : sortedJson(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = text === '' ? null : JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: response.status, headers: response.headers, text, json };
}

// Compact JSON with object keys in ascending order at every depth.
export function sortedJson(value) {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    return `{${Object.keys(value)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${sortedJson(value[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value);
}
