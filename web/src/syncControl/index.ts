// The Sync screen, the status strip and the triggers of backup runs.
//
// For the shell:
// - <SyncScreen backupFolder onSyncingChange onLastSyncedChange autoBackupPaused? backend? />
//   The automatic rule applies when the screen is shown and whenever
//   backupFolder changes, except while autoBackupPaused is true (pass
//   `chooserShown`: the rule then applies once the chooser is confirmed).
//   onSyncingChange reports whether any run is active (not only this screen's).
// - <StatusStrip syncing lastSynced />
// - backgroundResync({ bookkeeping, backupFolder, setSyncing, clearPendingEdits, backend? }):
//   bookkeeping from createResyncBookkeeping(), kept in a ref for the session;
//   backupFolder() answers the folder in use now. Never rejects.
// - openCaseVisit(record) when a case is opened; correctionSaved(bookkeeping, visit)
//   for each save made in it and leaveByBack(bookkeeping, visit) for "← Back"
//   answer whether to start backgroundResync.
// - Sign-out: await stopAllBackups() (backupRun) first; the stopped runs end
//   without touching pending edits, and no rerun follows.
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
export { SyncScreen, type SyncScreenProps } from './SyncScreen';
export { StatusStrip, type StatusStripProps } from './StatusStrip';
export {
  backgroundResync,
  createResyncBookkeeping,
  type ResyncBookkeeping,
  type ResyncShell,
} from './backgroundResync';
export { correctionSaved, leaveByBack, openCaseVisit, type CaseVisit } from './caseEdits';
export type { RunBackup } from './useSyncRuns';
