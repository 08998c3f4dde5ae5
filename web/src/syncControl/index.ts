// The Sync screen, the status strip and the triggers of backup runs.
export {
  AUTO_BACKUP_AGE,
  PENDING_EDIT_LIMIT,
  addPendingEdit,
  backupDue,
  formatSyncTime,
  phaseLabels,
  progressPercent,
} from './rules';
export type { PendingEdits } from './rules';
export { readLastCompleteBackup, readLastSynced } from './lastSynced';

// Placeholder components until the screen lands; the shell imports these names.
export function SyncScreen(_props: {
  backupFolder: string;
  onSyncingChange: (syncing: boolean) => void;
  onLastSyncedChange: (time: string | null) => void;
}) {
  return null;
}
export function StatusStrip(_props: { syncing: boolean; lastSynced: string | null }) {
  return null;
}
