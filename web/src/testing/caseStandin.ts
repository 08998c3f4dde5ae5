// Test fixture: a stand-in backend with one signed-in surgeon and one case of theirs.
import { createClient } from '@supabase/supabase-js';
import type { Backend } from '../backend';
import { createHeldFetch } from './heldFetch';
import { launchStandin } from './standin';

export interface LogEntry {
  server: 'backend' | 'storage';
  method: string;
  route: string;
  query: URLSearchParams;
  body: unknown;
}

type Row = Record<string, unknown>;

export interface StandinHandle {
  url: string;
  anonKey: string;
  log: LogEntry[] & { clear(): void };
  faults: { set(route: string, fault: Record<string, unknown>): void; clear(route?: string): void };
  tables: Record<string, Row[]>;
  db: { add(table: string, row: Row): Row };
  addAccount(a: { email: string; password: string }): { userId: string; email: string; password: string };
  close(): Promise<void>;
}

/** Node has no WebSocket for the realtime client; nothing here subscribes. */
class ClosedSocket {
  readyState = 3;
  close() {}
  send() {}
}

export interface CaseFixture {
  standin: StandinHandle;
  backend: Backend;
  /** Holds the backend client's requests of this method whose URL contains `urlPart` until released. */
  hold(method: string, urlPart: string): () => void;
  userId: string;
  caseId: string;
  patientId: string;
  close(): Promise<void>;
}

export async function startCaseFixture(): Promise<CaseFixture> {
  const standin = (await launchStandin({ port: 0, storagePort: 0, size: 'empty' })) as StandinHandle;
  const account = standin.addAccount({ email: 'surgeon@example.test', password: 'secret-password' });
  const held = createHeldFetch();
  const backend = createClient(standin.url, standin.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: ClosedSocket as never },
    global: { fetch: held.fetch },
  });
  const { error } = await backend.auth.signInWithPassword({ email: account.email, password: account.password });
  if (error) throw error;
  const patient = standin.db.add('patients', { surgeon_id: account.userId, full_name: 'Asha', sex: 'Female' });
  const kase = standin.db.add('cases', { surgeon_id: account.userId, patient_id: patient.id, case_date: '2024-03-05' });
  standin.log.clear();
  return {
    standin,
    backend,
    hold: held.hold,
    userId: account.userId,
    caseId: kase.id as string,
    patientId: patient.id as string,
    close: () => standin.close(),
  };
}

/** The REST requests since the log was cleared: method, table and query, with their bodies. */
export function restRequests(standin: StandinHandle): { call: string; body: unknown }[] {
  return standin.log
    .filter((e) => e.server === 'backend' && e.route.startsWith('rest:'))
    .map((e) => ({
      call: `${e.method} ${e.route.slice(5)}?${[...e.query].map(([k, v]) => `${k}=${v}`).join('&')}`,
      body: e.body,
    }));
}

export const rowsOf = (standin: StandinHandle, table: string, where: Row): Row[] =>
  standin.tables[table].filter((r) => Object.entries(where).every(([k, v]) => r[k] === v));
