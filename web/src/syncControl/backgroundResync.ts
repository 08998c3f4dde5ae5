// The quiet backup after corrections, so that they reach the backup folder.
import type { Backend } from '../backend';
import { activeBackupCount, type AbortFlag } from '../backupRun';
import { trackedRun } from './activeRuns';
import { readBackupStatus } from './lastSynced';
import type { BackupStatus } from './rules';
import { runWith, type RunBackup } from './useSyncRuns';

/** Kept by the shell across renders (a ref), shared by every call. */
export interface ResyncBookkeeping {
  /** A correction was saved since the last "← Back" that started a re-sync. */
  editedSinceOpen: boolean;
  backgroundRunning: boolean;
  rerunRequested: boolean;
  /** Set by "Cancel" on the Sync screen (sign-out stops every run without it). */
  backgroundAbort: AbortFlag;
}

export const createResyncBookkeeping = (): ResyncBookkeeping => ({
  editedSinceOpen: false,
  backgroundRunning: false,
  rerunRequested: false,
  backgroundAbort: { aborted: false },
});

export interface ResyncShell {
  bookkeeping: ResyncBookkeeping;
  /** The backup folder in use now; empty when there is none. */
  backupFolder(): string;
  /** Whether any backup run is active. */
  setSyncing(syncing: boolean): void;
  clearPendingEdits(): void;
  /** The folder's times after a run (whether its backup is whole). */
  setBackupStatus(status: BackupStatus): void;
  /** The backend client the run reads through (default: the shared client). */
  backend?: Backend;
  /** Starts a run; by default `runBackup` through `backend`. */
  run?: RunBackup;
}

/**
 * Runs a backup that the Sync screen shows when it is shown; a request during
 * a background run asks for exactly one more run after it. A run on the folder
 * from the Sync screen makes this one wait for it. "Cancel" ends it and the
 * run asked for after it. Never fails.
 */
export async function backgroundResync(shell: ResyncShell): Promise<void> {
  const book = shell.bookkeeping;
  const run = shell.run ?? runWith(shell.backend);
  if (book.backgroundRunning) {
    book.rerunRequested = true;
    return;
  }
  const folder = shell.backupFolder();
  if (!folder) return;
  for (;;) {
    book.backgroundRunning = true;
    book.backgroundAbort = { aborted: false };
    shell.setSyncing(true);
    const flag = book.backgroundAbort;
    let outcome: unknown;
    try {
      outcome = await trackedRun(run, folder, flag);
    } catch {
      outcome = 'failed';
    }
    const signedOut = outcome === 'stopped' && !flag.aborted;
    const status = signedOut ? null : await readBackupStatus(folder).catch(() => null);
    book.backgroundRunning = false;
    shell.setSyncing(activeBackupCount() > 0);
    if (signedOut) {
      // Sign-out stopped it: nothing more of it follows, nothing of it reaches the next session.
      book.rerunRequested = false;
      return;
    }
    if (status) shell.setBackupStatus(status);
    if (flag.aborted) book.rerunRequested = false;
    if (!book.rerunRequested) {
      shell.clearPendingEdits();
      return;
    }
    book.rerunRequested = false;
  }
}
