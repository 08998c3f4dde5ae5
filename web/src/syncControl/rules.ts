// The Sync screen's pure rules: when a backup is due, the progress bar, labels and time format.
import type { BackupPhase, BackupProgress } from '../backupRun';

/** A backup older than this (by strictly more) is due. */
export const AUTO_BACKUP_AGE = 3_600_000;

/** At this many corrected cases the gallery waits and the case detail takes no corrections. */
export const PENDING_EDIT_LIMIT = 5;

/** Ids ("case_id") of the cases corrected since the last background re-sync. */
export type PendingEdits = ReadonlySet<string>;

export function addPendingEdit(edits: PendingEdits, caseId: string): PendingEdits {
  return edits.has(caseId) ? edits : new Set([...edits, caseId]);
}

export const phaseLabels: Record<BackupPhase, string> = {
  hospitals: 'Fetching hospital data…',
  cases: 'Fetching cases…',
  media: 'Downloading media…',
  revenue: 'Fetching revenue summary',
  done: 'Done',
};

export function progressPercent(progress: BackupProgress): number {
  if (progress.totalFiles <= 0) return 0;
  return Math.round((progress.completedFiles / progress.totalFiles) * 100);
}

/** Medium date, short time, in the default locale; an unreadable time shows as the platform's invalid-date text. */
export function formatSyncTime(iso: string): string {
  return new Date(iso).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

/**
 * What the backup folder tells of its runs. `lastSynced`: the start of the
 * latest run that wrote its hospitals summary, complete or not; `lastComplete`:
 * the end of the latest run that got through every case (its revenue summary).
 */
export interface BackupStatus {
  lastSynced: string | null;
  lastComplete: string | null;
}

export const noBackupStatus: BackupStatus = { lastSynced: null, lastComplete: null };

/**
 * The start of the latest run when it did not finish (it was cancelled, failed
 * or cut short): no complete run ended after it began. Null when the latest
 * run completed, or when there is no run or its time does not read as one.
 */
export function unfinishedSince({ lastSynced, lastComplete }: BackupStatus): string | null {
  if (lastSynced === null || lastSynced === '') return null;
  const started = Date.parse(lastSynced);
  if (Number.isNaN(started)) return null;
  const completed = lastComplete === null ? NaN : Date.parse(lastComplete);
  return Number.isNaN(completed) || started > completed ? lastSynced : null;
}

/** The time shown as "Last synced": the latest run's when it completed, else the last complete run's. */
export function shownSyncTime(status: BackupStatus): string | null {
  return unfinishedSince(status) === null ? status.lastSynced : status.lastComplete;
}

/** The words for a latest run that did not finish, with its start time. */
export const unfinishedText = (since: string): string =>
  `The last backup, started ${formatSyncTime(since)}, did not finish`;

/**
 * Whether the automatic rule starts a run: no backup yet, or the last complete
 * backup is missing or older than AUTO_BACKUP_AGE. `lastSynced` is the time of
 * the latest run (complete or not); `lastComplete` that of the latest run that
 * completed. A time that does not read as one, or lies ahead, starts nothing.
 */
export function backupDue(lastSynced: string | null, lastComplete: string | null, now: number): boolean {
  if (lastSynced === null || lastSynced === '') return true;
  if (Number.isNaN(Date.parse(lastSynced))) return false;
  if (lastComplete === null || lastComplete === '') return true;
  const completed = Date.parse(lastComplete);
  if (Number.isNaN(completed)) return false;
  return now - completed > AUTO_BACKUP_AGE;
}
