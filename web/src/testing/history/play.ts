// Plays a history on the harness: its backend changes and storage faults on
// the stand-in, its runs of the real backup on the Node host (in this process,
// or in one of their own for a kill), checking the invariants after each run
// and, at the end, a clean run against a fresh backup.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { runBackup, type AbortFlag } from '../../backupRun';
import { LOCK_FILE } from '../../backupRun/folderLock';
import { startHarness, type Harness } from '../backupHarness';
import { callCounter } from '../callCounter';
import { WorkerFailed, runWorker } from '../crashWorker';
import { historyBackend, type HistoryBackend } from './backend';
import { HOST_OPTIONS, readFolder } from './folderState';
import { freshFaults, runFaults, type MediaRow, type RunOutcome } from './invariants';
import type { FileSystemRule, History, Interruption, OtherProcess, RecordDamage, StorageFault } from './steps';
import { never } from '../async';

/** The runs' bound of a step without progress, shortened so that a hung host call ends its run soon. */
export const BOUND_MS = 1000;
/** A run that has not ended this long after it began breaks the first invariant. */
const RUN_DEADLINE_MS = 15 * BOUND_MS;
/** The runs' clock: one time for every run, so that a fresh backup's records compare byte for byte. */
const NOW = new Date('2026-12-15T10:00:00.000Z');

export interface Played {
  /** Invariants broken, by the first run that broke any (or the end), else empty. */
  faults: string[];
  /** The step after which they were found (the number of steps for the end). */
  at: number;
  /** How each run played ended, the clean run at the end included. */
  outcomes: (RunOutcome | 'hung')[];
}

/**
 * Makes the host interrupt the run at its `atCall`-th call: the stop is asked
 * for, the call fails, or it never answers (and does nothing). Answers how to
 * take the interruption away again.
 */
function interruptAt(h: Harness, { by, atCall, of }: Interruption, flag: AbortFlag): () => void {
  const host = h.host;
  const invoke = host.invoke.bind(host);
  const invokeBinary = host.invokeBinary.bind(host);
  const counts = callCounter(of);
  const at = <T>(args: Record<string, unknown>, answer: () => Promise<T>): Promise<T> => {
    if (counts(args) !== atCall) return answer();
    if (by === 'cancel') flag.aborted = true;
    if (by === 'failure') return Promise.reject('input/output error');
    if (by === 'hang') return never();
    if (by === 'reload') host.reloadPage();
    return answer();
  };
  host.invoke = (command, args) => at(args, () => invoke(command, args));
  host.invokeBinary = (command, args, body) => at(args, () => invokeBinary(command, args, body));
  return () => Object.assign(host, { invoke, invokeBinary });
}

async function inProcess(h: Harness, interruption: Interruption | null): Promise<RunOutcome | 'hung'> {
  const flag = { aborted: false };
  const restore = interruption ? interruptAt(h, interruption, flag) : () => undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<'hung'>((resolve) => (timer = setTimeout(() => resolve('hung'), RUN_DEADLINE_MS)));
  try {
    return await Promise.race([h.run(flag, undefined, BOUND_MS).catch((): RunOutcome => 'failed'), deadline]);
  } finally {
    clearTimeout(timer);
    restore();
  }
}

async function killed(h: Harness, worker: string, rule: FileSystemRule, at: Interruption): Promise<RunOutcome> {
  const options = { killAt: { call: at.atCall, of: at.of }, host: HOST_OPTIONS[rule], now: NOW };
  return runWorker(worker, h.standin, h.folder, options).then(
    ({ finished }) => (finished ? 'completed' : 'killed'),
    (e: unknown) => {
      // Only the run's own failure is an outcome; the worker's is the test's.
      if (e instanceof WorkerFailed && e.runStarted) return 'failed';
      throw e;
    },
  );
}

/** What the history did to the folder itself: damaged records, another process's lock. */
interface FolderDamage {
  /** Records the history damaged, with the hash of what it left: not the run's torn writes while they are so. */
  records: Map<string, string>;
  /** A live lock of another process, taken away once a run has met it. */
  liveLock: string | null;
  /** A read error that lasts for the next run only. */
  readError: boolean;
}

/** Damages the record of the case at `at` of the index (by case id), for the next run. */
async function damageRecord(h: Harness, { damage, at }: RecordDamage, damaged: FolderDamage): Promise<void> {
  const text = await fsp.readFile(nodePath.join(h.folder, 'case_index.json'), 'utf8').catch(() => null);
  const index = text === null ? {} : (JSON.parse(text) as Record<string, { folder: string }>);
  const ids = Object.keys(index).sort();
  if (ids.length === 0) return;
  const path = nodePath.join(h.folder, index[ids[at % ids.length]].folder, 'case_data.json');
  const record = await fsp.readFile(path, 'utf8').catch(() => null);
  if (record === null) return;
  if (damage === 'deleted') await fsp.rm(path);
  if (damage === 'truncated') {
    const left = record.slice(0, Math.floor(record.length / 2));
    await fsp.writeFile(path, left);
    damaged.records.set(nodePath.relative(h.folder, path), createHash('sha256').update(left).digest('hex'));
  }
  if (damage === 'unreadable') {
    // The next read of it fails, as on a drive with a read error.
    h.host.overrides['plugin:fs|read_text_file'] = (args) => {
      if (args.path !== path) return fsp.readFile(String(args.path), 'utf8');
      throw new Error('input/output error (os error 5)');
    };
    damaged.readError = true;
  }
}

/** The lock another process holds on the folder during the next run. */
async function otherProcess(h: Harness, lock: OtherProcess, damaged: FolderDamage): Promise<void> {
  const me = (await h.host.invoke('plugin:process|identity', {})) as { host: string; machine: string; pid: number };
  const now = new Date().toISOString();
  const holder = {
    'live elsewhere': { host: 'other-computer', machine: 'e'.repeat(32), pid: me.pid, refreshed_at: now },
    'live, same host name': { host: me.host, machine: 'f'.repeat(32), pid: me.pid, refreshed_at: now },
    stale: { host: me.host, machine: me.machine, pid: await endedPid(), refreshed_at: now },
  }[lock];
  const path = nodePath.join(h.folder, LOCK_FILE);
  await fsp.writeFile(path, JSON.stringify({ ...holder, started_at: now, token: 'other-process' }));
  damaged.liveLock = lock === 'stale' ? null : path;
}

/** The id of a process that has ended. */
async function endedPid(): Promise<number> {
  const child = spawn('true');
  await new Promise((resolve) => child.on('exit', resolve));
  return child.pid!;
}

/** The folder as the invariants see it: records the history damaged count as readable while they stay so. */
async function folderOf(h: Harness, damaged: FolderDamage) {
  const state = await readFolder(h.folder);
  const unreadable = state.unreadable.filter((path) => damaged.records.get(path) !== state.files.get(path));
  return { ...state, unreadable };
}

/** The rows the run meets, with their objects' faults. */
function mediaRows(backend: HistoryBackend, faults: Map<string, StorageFault['fault']>): MediaRow[] {
  return (['case_photos', 'case_videos'] as const).flatMap((table) =>
    backend
      .media(table)
      .filter((row) => backend.hashes.has(String(row.id)))
      .map((row) => ({
        id: String(row.id),
        caseId: String(row.case_id),
        hash: backend.hashes.get(String(row.id))!,
        fault: faults.get(String(row.file_path)) ?? null,
      })),
  );
}

/** One run and the invariants after it. */
async function checkedRun(
  h: Harness,
  backend: HistoryBackend,
  rule: FileSystemRule,
  run: () => Promise<RunOutcome | 'hung'>,
  faults: Map<string, StorageFault['fault']>,
  damaged: FolderDamage,
): Promise<{ outcome: RunOutcome | 'hung'; faults: string[] }> {
  const before = await folderOf(h, damaged);
  const media = mediaRows(backend, faults);
  const caseIds = backend.cases().map((c) => String(c.id));
  // What the earlier run's work did after its end, by the time this run begins.
  const meanwhile = runFaults({
    rule,
    outcome: 'stopped',
    before,
    after: before,
    caseIds,
    media,
    hashes: backend.hashes,
  });
  if (meanwhile.length > 0) return { outcome: 'stopped', faults: meanwhile.map((f) => `${f} (before the next run)`) };
  const outcome = await run();
  h.standin.faults.clear();
  faults.clear();
  // The other process's run ends, the drive reads again.
  if (damaged.liveLock !== null) await fsp.rm(damaged.liveLock, { force: true });
  damaged.liveLock = null;
  if (damaged.readError) delete h.host.overrides['plugin:fs|read_text_file'];
  damaged.readError = false;
  if (outcome === 'hung') return { outcome, faults: [`1: the run has not ended ${RUN_DEADLINE_MS} ms after it began`] };
  const after = await folderOf(h, damaged);
  return { outcome, faults: runFaults({ rule, outcome, before, after, caseIds, media, hashes: backend.hashes }) };
}

/** Plays `history` on a harness of its own; `worker`: the crash worker's path, for kills. */
export async function playHistory(history: History, worker: string): Promise<Played> {
  const { rule, steps } = history;
  const h = await startHarness(history.rowCap === undefined ? {} : { maxRows: history.rowCap }, HOST_OPTIONS[rule]);
  h.deps.now = () => NOW;
  try {
    const backend = historyBackend(h.standin, h.userId);
    const faults = new Map<string, StorageFault['fault']>();
    const outcomes: Played['outcomes'] = [];
    const damaged: FolderDamage = { records: new Map(), liveLock: null, readError: false };
    for (const [at, step] of steps.entries()) {
      if (step.step === 'change') backend.apply(step);
      if (step.step === 'record') await damageRecord(h, step, damaged);
      if (step.step === 'other process') await otherProcess(h, step.lock, damaged);
      if (step.step === 'fault') {
        const path = backend.fault(step);
        if (path !== null) faults.set(path, step.fault);
      }
      if (step.step !== 'run') continue;
      const { interruption } = step;
      const run =
        interruption?.by === 'kill' ? () => killed(h, worker, rule, interruption) : () => inProcess(h, interruption);
      const checked = await checkedRun(h, backend, rule, run, faults, damaged);
      outcomes.push(checked.outcome);
      if (checked.faults.length > 0) return { faults: checked.faults, at, outcomes };
    }

    // The end: a clean run, and a fresh backup of the same backend into an empty folder.
    h.standin.faults.clear();
    faults.clear();
    if (damaged.liveLock !== null) await fsp.rm(damaged.liveLock, { force: true });
    damaged.liveLock = null;
    delete h.host.overrides['plugin:fs|read_text_file'];
    damaged.readError = false;
    const clean = await checkedRun(h, backend, rule, () => inProcess(h, null), faults, damaged);
    outcomes.push(clean.outcome);
    if (clean.outcome !== 'completed') clean.faults.push(`1: the clean run at the end ended ${clean.outcome}`);
    if (clean.faults.length > 0) return { faults: clean.faults, at: steps.length, outcomes };
    const freshFolder = nodePath.join(h.root, 'fresh');
    await fsp.mkdir(freshFolder);
    await runBackup(freshFolder, () => {}, { aborted: false }, h.deps);
    const caseIds = backend.cases().map((c) => String(c.id));
    const fresh = freshFaults(rule, await readFolder(h.folder), await readFolder(freshFolder), caseIds);
    return { faults: fresh, at: steps.length, outcomes };
  } finally {
    await h.close();
  }
}
