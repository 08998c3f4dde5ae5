// The runs started in this page (the Sync screen's and the background
// re-sync's), each with its latest progress record and its stop flag, so that
// a Sync screen shown at any time shows the run on its folder and can cancel it.
import type { AbortFlag, BackupProgress } from '../backupRun';
import { paceProgress } from './progressPacer';

export type RunBackup = (folder: string, onProgress: (p: BackupProgress) => void, flag: AbortFlag) => Promise<unknown>;

export interface ActiveRun {
  readonly folder: string;
  readonly flag: AbortFlag;
  /** The latest record shown (paced); null until the first arrives. */
  readonly progress: BackupProgress | null;
}

let active: readonly ActiveRun[] = [];
const listeners = new Set<() => void>();

function publish(next: readonly ActiveRun[]): void {
  active = next;
  for (const listener of listeners) listener();
}

/** The active runs, in the order they were started; a new array after every change. */
export const activeRuns = (): readonly ActiveRun[] => active;

export function subscribeActiveRuns(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/**
 * The run to show for `folder`: the earliest started of those on it (runs on
 * one folder take turns in the order they were asked for, so it is the one
 * working), or undefined when none is active.
 */
export const runOn = (runs: readonly ActiveRun[], folder: string): ActiveRun | undefined =>
  runs.find((r) => r.folder === folder);

/** Sets the stop flag of every active run on `folder`, also of those waiting for their turn. */
export function cancelRunsOn(folder: string): void {
  for (const run of active) if (run.folder === folder) run.flag.aborted = true;
}

/** Runs `run` on `folder` as an active run until it ends; answers what it answers. */
export async function trackedRun(run: RunBackup, folder: string, flag: AbortFlag): Promise<unknown> {
  let entry: ActiveRun = { folder, flag, progress: null };
  publish([...active, entry]);
  const pacer = paceProgress((progress) => {
    const next = { folder, flag, progress };
    publish(active.map((r) => (r === entry ? next : r)));
    entry = next;
  });
  try {
    return await run(folder, (p) => pacer.push(p), flag);
  } finally {
    pacer.cancel();
    publish(active.filter((r) => r !== entry));
  }
}
