// Plays a history on the harness: its backend changes and storage faults on
// the stand-in, its runs of the real backup on the Node host (in this process,
// or in one of their own for a kill), checking the invariants after each run
// and, at the end, a clean run against a fresh backup.
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { runBackup, type AbortFlag } from '../../backupRun';
import { startHarness, type Harness } from '../backupHarness';
import { callCounter } from '../callCounter';
import { WorkerFailed, runWorker } from '../crashWorker';
import { historyBackend, type HistoryBackend } from './backend';
import { HOST_OPTIONS, readFolder } from './folderState';
import { freshFaults, runFaults, type MediaRow, type RunOutcome } from './invariants';
import type { FileSystemRule, History, Interruption, StorageFault } from './steps';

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

const never = () => new Promise<never>(() => undefined);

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
): Promise<{ outcome: RunOutcome | 'hung'; faults: string[] }> {
  const before = await readFolder(h.folder);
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
  if (outcome === 'hung') return { outcome, faults: [`1: the run has not ended ${RUN_DEADLINE_MS} ms after it began`] };
  const after = await readFolder(h.folder);
  return { outcome, faults: runFaults({ rule, outcome, before, after, caseIds, media, hashes: backend.hashes }) };
}

/** Plays `history` on a harness of its own; `worker`: the crash worker's path, for kills. */
export async function playHistory(history: History, worker: string): Promise<Played> {
  const { rule, steps } = history;
  const h = await startHarness({}, HOST_OPTIONS[rule]);
  h.deps.now = () => NOW;
  try {
    const backend = historyBackend(h.standin, h.userId);
    const faults = new Map<string, StorageFault['fault']>();
    const outcomes: Played['outcomes'] = [];
    for (const [at, step] of steps.entries()) {
      if (step.step === 'change') backend.apply(step);
      if (step.step === 'fault') {
        const path = backend.fault(step);
        if (path !== null) faults.set(path, step.fault);
      }
      if (step.step !== 'run') continue;
      const { interruption } = step;
      const run =
        interruption?.by === 'kill' ? () => killed(h, worker, rule, interruption) : () => inProcess(h, interruption);
      const checked = await checkedRun(h, backend, rule, run, faults);
      outcomes.push(checked.outcome);
      if (checked.faults.length > 0) return { faults: checked.faults, at, outcomes };
    }

    // The end: a clean run, and a fresh backup of the same backend into an empty folder.
    h.standin.faults.clear();
    faults.clear();
    const clean = await checkedRun(h, backend, rule, () => inProcess(h, null), faults);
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
