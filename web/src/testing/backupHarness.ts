// For the run's tests: the stand-in backend, a signed-in supabase-js client,
// the Node host on a temporary folder, and helpers to look at the tree.
import { createHash } from 'node:crypto';
import { promises as fsp } from 'node:fs';
import { tmpdir } from 'node:os';
import * as nodePath from 'node:path';
import { createClient } from '@supabase/supabase-js';
import { setTransport } from '../bridge';
import { createNodeHost, type NodeHost, type NodeHostOptions } from './nodeHost';
import { runBackup, type AbortFlag, type BackupProgress, type RunDeps } from '../backupRun';

export interface StoredObject {
  contentType: string;
  source: { buffer?: Buffer; file?: string };
  cipher: unknown;
}

/** The stand-in's programmatic surface as these tests use it. */
export interface Standin {
  url: string;
  storageUrl: string;
  anonKey: string;
  accounts: { email: string; password: string; userId: string; dataKey: string }[];
  media: {
    table: string;
    rowId: string;
    caseId: string;
    userId: string;
    filePath: string;
    encrypted: boolean;
    sha256: string;
    size: number;
  }[];
  dataKeys: Map<string, Buffer>;
  log: { server?: string; method: string; path: string; route: string; search: string; status: number | null }[] & {
    clear(): void;
  };
  faults: { set(route: string, fault: Record<string, unknown>): void; clear(route?: string): void };
  tables: Record<string, Record<string, unknown>[]>;
  /** Object storage: each object's source holds its plain bytes (encrypted ones are encrypted as served). */
  objects: {
    objects: Map<string, StoredObject>;
    put(key: string, object: Pick<StoredObject, 'source' | 'cipher' | 'contentType'>): void;
    delete(key: string): void;
  };
  /** Stores rows as the backend's writes do: a replaced or added row goes to the end of its table. */
  db: {
    add(table: string, row: Record<string, unknown>): Record<string, unknown>;
    replace(table: string, oldRow: Record<string, unknown>, newRow: Record<string, unknown>): void;
    remove(table: string, row: Record<string, unknown>): void;
  };
  /** An extra account; `dataKey` null: the backend holds no data key for it. */
  addAccount(o: { email: string; password: string; dataKey?: string | null }): {
    email: string;
    password: string;
    userId: string;
  };
  close(): Promise<void>;
}

const STANDIN_MODULE = new URL('../../../standin/src/index.mjs', import.meta.url).href;

export async function startStandin(options: Record<string, unknown> = {}): Promise<Standin> {
  const mod = (await import(/* @vite-ignore */ STANDIN_MODULE)) as {
    startStandin(o: Record<string, unknown>): Promise<Standin>;
  };
  return mod.startStandin({ size: 'small', seed: 1, ...options });
}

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

export interface Harness {
  standin: Standin;
  host: NodeHost;
  root: string;
  folder: string;
  deps: RunDeps;
  userId: string;
  progress: BackupProgress[];
  /** `noProgressMs`: the run's bound of a step without progress (default: the application's). */
  run(
    flag?: AbortFlag,
    onProgress?: (p: BackupProgress) => void,
    noProgressMs?: number,
  ): Promise<'completed' | 'stopped'>;
  close(): Promise<void>;
}

export async function startHarness(
  options: Record<string, unknown> = {},
  hostOptions: NodeHostOptions = {},
): Promise<Harness> {
  const standin = await startStandin(options);
  const root = await fsp.mkdtemp(nodePath.join(tmpdir(), 'kavlor-backup-'));
  const host = createNodeHost(root, hostOptions);
  setTransport(host);
  const account = standin.accounts[0];
  const client = await signedInClient(standin.url, standin.anonKey, account.email, account.password);
  const folder = nodePath.join(root, 'backup');
  await fsp.mkdir(folder);
  const deps: RunDeps = { access: { client, url: standin.url, anonKey: standin.anonKey }, now: () => new Date() };
  const progress: BackupProgress[] = [];
  return {
    standin,
    host,
    root,
    folder,
    deps,
    userId: account.userId,
    progress,
    run(flag = { aborted: false }, onProgress, noProgressMs) {
      progress.length = 0;
      return runBackup(
        folder,
        (p) => {
          progress.push(p);
          onProgress?.(p);
        },
        flag,
        noProgressMs === undefined ? deps : { ...deps, noProgressMs },
      );
    },
    async close() {
      setTransport(null);
      await standin.close();
      await fsp.rm(root, { recursive: true, force: true });
    },
  };
}

/** Every file below `folder` (relative paths, sorted) with its SHA-256. */
export async function treeOf(folder: string): Promise<Map<string, string>> {
  const files = new Map<string, string>();
  const walk = async (dir: string) => {
    for (const entry of await fsp.readdir(dir, { withFileTypes: true })) {
      const full = nodePath.join(dir, entry.name);
      if (entry.isDirectory()) await walk(full);
      else
        files.set(
          nodePath.relative(folder, full),
          createHash('sha256')
            .update(await fsp.readFile(full))
            .digest('hex'),
        );
    }
  };
  await walk(folder);
  return new Map([...files].sort(([a], [b]) => a.localeCompare(b)));
}

export async function readJsonFile<T = Record<string, unknown>>(path: string): Promise<T> {
  return JSON.parse(await fsp.readFile(path, 'utf8')) as T;
}

interface RecordedEntry {
  file_id: unknown;
  filename: string;
  file_size: number;
  file_hash: string | null;
  skipped?: boolean;
}

interface RecordedCase {
  case_id: unknown;
  photos: RecordedEntry[];
  videos: RecordedEntry[];
}

/** The case records of the backup folder's case folders: folder name -> record. */
export async function caseRecords(folder: string): Promise<Map<string, RecordedCase>> {
  const records = new Map<string, RecordedCase>();
  for (const entry of await fsp.readdir(folder, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const text = await fsp.readFile(nodePath.join(folder, entry.name, 'case_data.json'), 'utf8').catch(() => null);
    if (text !== null) records.set(entry.name, JSON.parse(text) as RecordedCase);
  }
  return records;
}

/**
 * What is wrong with the backup folder's records: a listed file that is
 * missing or whose size or hash differs from its entry, and a case that two
 * folders hold. `ignoreCase`: file names are found whatever their letter case.
 */
export async function recordFaults(folder: string, { ignoreCase = false } = {}): Promise<string[]> {
  const faults: string[] = [];
  const holders = new Map<string, string>();
  for (const [caseFolder, record] of await caseRecords(folder)) {
    const id = String(record.case_id);
    if (holders.has(id)) faults.push(`case ${id} is held by ${holders.get(id)} and ${caseFolder}`);
    holders.set(id, caseFolder);
    for (const [list, sub] of [
      [record.photos, 'photos'],
      [record.videos, 'videos'],
    ] as const) {
      const names = await fsp.readdir(nodePath.join(folder, caseFolder, sub)).catch(() => [] as string[]);
      for (const entry of list) {
        if (entry.skipped) continue;
        const key = (n: string) => (ignoreCase ? n.normalize('NFC').toLowerCase() : n.normalize('NFC'));
        const same = (n: string) => key(n) === key(entry.filename);
        const onDisk = names.find(same);
        const path = `${caseFolder}/${sub}/${entry.filename}`;
        if (onDisk === undefined) {
          faults.push(`${path} is missing`);
          continue;
        }
        const bytes = await fsp.readFile(nodePath.join(folder, caseFolder, sub, onDisk));
        const hash = createHash('sha256').update(bytes).digest('hex');
        if (bytes.length !== entry.file_size || hash !== entry.file_hash) {
          faults.push(`${path} is not the file of ${String(entry.file_id)}`);
        }
      }
    }
  }
  return faults;
}
