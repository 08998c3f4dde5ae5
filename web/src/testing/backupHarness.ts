// For the run's tests: the stand-in backend, a signed-in supabase-js client,
// the Node host on a temporary folder, and helpers to look at the tree.
import { createHash } from 'node:crypto';
import { promises as fsp } from 'node:fs';
import { tmpdir } from 'node:os';
import * as nodePath from 'node:path';
import { setTransport } from '../bridge';
import { createNodeHost, type NodeHost, type NodeHostOptions } from './nodeHost';
import { signedInClient, startStandin, type Standin, type StandinOptions } from './standin';
import { runBackup, type AbortFlag, type BackupProgress, type RunDeps } from '../backupRun';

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

export async function startHarness(options: StandinOptions = {}, hostOptions: NodeHostOptions = {}): Promise<Harness> {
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
