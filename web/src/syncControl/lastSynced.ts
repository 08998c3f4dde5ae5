// The time of the last backup, read from the backup folder.
import { HOSPITALS_SUMMARY_FILE, REVENUE_SUMMARY_FILE, isObject, joinPath } from '../backupFormat';
import { readTextFile } from '../bridge/fs';
import type { BackupStatus } from './rules';

function downloadedAt(text: string): string | null {
  const parsed = JSON.parse(text) as unknown;
  if (!isObject(parsed) || !isObject(parsed.backup_metadata)) return null;
  const at = parsed.backup_metadata.downloaded_at;
  return at === undefined ? null : (at as string | null);
}

/**
 * "downloaded_at" of the hospitals summary: the start of the latest run, also
 * of one that stopped or failed after writing it. Fails when the file is
 * missing, unreadable or not JSON.
 */
export async function readLastSynced(backupFolder: string): Promise<string | null> {
  return downloadedAt(await readTextFile(joinPath(backupFolder, HOSPITALS_SUMMARY_FILE)));
}

/**
 * The time of the latest complete run: only a run that got through every case
 * writes the revenue summary. Null when there is none or it cannot be read.
 */
export async function readLastCompleteBackup(backupFolder: string): Promise<string | null> {
  try {
    const at = downloadedAt(await readTextFile(joinPath(backupFolder, REVENUE_SUMMARY_FILE)));
    return typeof at === 'string' ? at : null;
  } catch {
    return null;
  }
}

/** Both times of the folder's runs; fails as `readLastSynced` does. */
export async function readBackupStatus(backupFolder: string): Promise<BackupStatus> {
  const lastSynced = await readLastSynced(backupFolder);
  return { lastSynced, lastComplete: await readLastCompleteBackup(backupFolder) };
}
