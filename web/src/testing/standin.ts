// The stand-in backend (plain JavaScript in standin/) for the front-end tests:
// one typed handle, its start, and a supabase-js client signed in to it.
import { createClient } from '@supabase/supabase-js';
// @ts-expect-error -- the stand-in ships no type declarations
import { startStandin as untypedStart } from '../../../standin/src/index.mjs';

type Row = Record<string, unknown>;

export interface StandinAccount {
  email: string;
  password: string;
  userId: string;
  dataKey: string;
}

export interface StandinLogEntry {
  seq: number;
  server: 'backend' | 'storage';
  method: string;
  path: string;
  query: URLSearchParams;
  search: string;
  headers: Record<string, string>;
  body: unknown;
  route: string;
  status: number | null;
}

export interface StandinFault {
  status?: number;
  body?: unknown;
  delayMs?: number;
  jitterMs?: number;
  reset?: boolean | number;
  malformedJson?: boolean;
  noCors?: boolean;
  offline?: boolean;
  method?: string;
  times?: number;
}

export interface StoredObject {
  contentType: string;
  source: { buffer?: Buffer; file?: string };
  cipher: unknown;
}

/** A generated media row and its object. */
export interface StandinMedia {
  table: string;
  rowId: string;
  caseId: string;
  userId: string;
  filePath: string;
  encrypted: boolean;
  sha256: string;
  size: number;
}

export interface Standin {
  url: string;
  storageUrl: string;
  anonKey: string;
  accounts: StandinAccount[];
  media: StandinMedia[];
  dataKeys: Map<string, Buffer>;
  log: StandinLogEntry[] & { clear(): void; forRoute(route: string, method?: string): StandinLogEntry[] };
  faults: { set(route: string, fault: StandinFault): void; clear(route?: string): void };
  setOffline(offline: boolean): void;
  tables: Record<string, Row[]>;
  /** Object storage: each object's source holds its plain bytes (encrypted ones are encrypted as served). */
  objects: {
    objects: Map<string, StoredObject>;
    put(key: string, object: Pick<StoredObject, 'source' | 'cipher' | 'contentType'>): void;
    delete(key: string): void;
  };
  /** Stores rows as the backend's writes do: a replaced or added row goes to the end of its table. */
  db: {
    add(table: string, row: Row): Row;
    replace(table: string, oldRow: Row, newRow: Row): void;
    remove(table: string, row: Row): void;
  };
  /** An extra account; `dataKey` null: the backend holds no data key for it. */
  addAccount(o: { email: string; password: string; dataKey?: string | null }): {
    email: string;
    password: string;
    userId: string;
  };
  close(): Promise<void>;
}

export interface StandinOptions {
  seed?: number;
  size?: 'small' | 'demo' | 'large' | 'empty';
  tokenLifetimeSeconds?: number;
  maxRows?: number;
  email?: string;
  password?: string;
}

/** The stand-in on free loopback ports; by default the small demo data of seed 1. */
export const startStandin = (options: StandinOptions = {}): Promise<Standin> =>
  (untypedStart as (o: object) => Promise<Standin>)({ port: 0, storagePort: 0, size: 'small', seed: 1, ...options });

/** Node has no WebSocket for the realtime client; nothing here subscribes. */
class ClosedSocket {
  readyState = 3;
  close() {}
  send() {}
}

/** A supabase-js client for Node, signed in as the given account; `fetchImpl` carries its requests. */
export async function signedInClient(
  url: string,
  anonKey: string,
  email: string,
  password: string,
  fetchImpl: typeof fetch = fetch,
) {
  const client = createClient(url, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: ClosedSocket as never },
    global: { fetch: fetchImpl },
  });
  const { error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw error;
  return client;
}
