// The Sync screen, the status strip and the triggers of backup runs.
//
// For the shell:
// - <SyncScreen backupFolder onSyncingChange onBackupStatusChange autoBackupPaused? backend? />
//   The automatic rule applies when the screen is shown and whenever
//   backupFolder changes, except while autoBackupPaused is true (pass
//   `chooserShown`: the rule then applies once the chooser is confirmed).
//   onSyncingChange reports whether any run is active (not only this screen's).
//   The screen shows, and cancels, any run active on its folder.
// - <StatusStrip syncing lastSynced lastComplete />: a BackupStatus, as the
//   screen and the re-sync report it; a latest run that did not finish is said so.
// - backgroundResync({ bookkeeping, backupFolder, setSyncing, clearPendingEdits, setBackupStatus, backend? }):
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
  noBackupStatus,
  phaseLabels,
  progressPercent,
  shownSyncTime,
  unfinishedSince,
} from './rules';
export type { BackupStatus, PendingEdits } from './rules';
export { readBackupStatus, readLastCompleteBackup, readLastSynced } from './lastSynced';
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
