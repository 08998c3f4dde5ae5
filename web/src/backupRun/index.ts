// The backup run.
//
// runBackup(folder, onProgress, abortFlag) -> Promise<'completed' | 'stopped'>
//   Rejects with an Error whose message tells what failed. Runs on one folder
//   never overlap: a request that meets an active run on its folder waits for
//   it (and, when its flag is set meanwhile, ends as stopped without running).
// isBackupActive(folder), activeBackupCount(), subscribeBackupActivity(listener):
//   which runs are active, for the syncing flag.
// stopAllBackups(): stops every run at its next step (sign-out) and resolves
//   when all have ended.
export type { AbortFlag, BackupPhase, BackupProgress, ProgressCallback } from './types';
export { runBackup, defaultRunDeps } from './run';
export type { BackupOutcome, RunDeps } from './run';
export { MEDIA_CONCURRENCY, runPool } from './pool';
export { CASES_PAGE_SIZE, CASE_SELECT, TABLE_PAGE_SIZE } from './backendReads';
export { canReuseEntry } from './media';
export { readPreviousEntries } from '../backupFormat';
export { activeBackupCount, isBackupActive, stopAllBackups, subscribeBackupActivity } from './exclusive';
