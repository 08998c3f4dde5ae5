// The quiet backup after corrections, so that they reach the backup folder.
import type { Backend } from '../backend';
import { activeBackupCount, type AbortFlag } from '../backupRun';
import { runWith, type RunBackup } from './useSyncRuns';

/** Kept by the shell across renders (a ref), shared by every call. */
export interface ResyncBookkeeping {
  /** A correction was saved since the last "← Back" that started a re-sync. */
  editedSinceOpen: boolean;
  backgroundRunning: boolean;
  rerunRequested: boolean;
  /** Nothing sets it: a background run cannot be cancelled (sign-out stops every run). */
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
  /** The backend client the run reads through (default: the shared client). */
  backend?: Backend;
  /** Starts a run; by default `runBackup` through `backend`. */
  run?: RunBackup;
}

/**
 * Runs a backup without progress display; a request during a background run
 * asks for exactly one more run after it. A run on the folder from the Sync
 * screen makes this one wait for it. Never fails.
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
    let outcome: unknown;
    try {
      outcome = await run(folder, () => {}, book.backgroundAbort);
    } catch {
      outcome = 'failed';
    }
    book.backgroundRunning = false;
    shell.setSyncing(activeBackupCount() > 0);
    if (outcome === 'stopped') {
      // Only sign-out stops a background run; nothing more of it follows.
      book.rerunRequested = false;
      return;
    }
    if (!book.rerunRequested) {
      shell.clearPendingEdits();
      return;
    }
    book.rerunRequested = false;
  }
}
