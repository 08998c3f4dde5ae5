// Typed access to the stand-in backend (plain JavaScript in standin/) for tests.
// @ts-expect-error -- the stand-in ships no type declarations
import { startStandin as untypedStart } from '../../../standin/src/index.mjs';

/** The stand-in's own start function; callers give its answer their type. */
export const launchStandin = untypedStart as (options: object) => Promise<unknown>;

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
  headers: Record<string, string>;
  body: unknown;
  route: string;
  status: number | null;
}

export interface StandinFault {
  status?: number;
  body?: unknown;
  delayMs?: number;
  reset?: boolean | number;
  malformedJson?: boolean;
  noCors?: boolean;
  offline?: boolean;
  method?: string;
  times?: number;
}

export interface Standin {
  url: string;
  storageUrl: string;
  anonKey: string;
  accounts: StandinAccount[];
  log: StandinLogEntry[] & { clear(): void; forRoute(route: string, method?: string): StandinLogEntry[] };
  faults: { set(route: string, fault: StandinFault): void; clear(route?: string): void };
  setOffline(offline: boolean): void;
  tables: Record<string, unknown[]>;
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

export const startStandin = (options: StandinOptions = {}): Promise<Standin> =>
  launchStandin({ port: 0, storagePort: 0, size: 'small', ...options }) as Promise<Standin>;
