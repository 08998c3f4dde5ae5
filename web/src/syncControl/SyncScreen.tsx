import { useState, type CSSProperties } from 'react';
import { colour } from '../appShell/colourPalette';
import {
  formatSyncTime,
  phaseLabels,
  progressPercent,
  shownSyncTime,
  unfinishedSince,
  unfinishedText,
  type BackupStatus,
} from './rules';
import type { Backend } from '../backend';
import { runWith, useSyncRuns, type RunBackup } from './useSyncRuns';

export interface SyncScreenProps {
  /** Absolute path of the backup folder. */
  backupFolder: string;
  /** Whether any backup run is active, at the start and end of this screen's runs. */
  onSyncingChange: (syncing: boolean) => void;
  /** The times read from the folder, at the screen's showing and after each of its runs. */
  onBackupStatusChange: (status: BackupStatus) => void;
  /** While true (the first-sign-in folder chooser is open) the automatic run waits. */
  autoBackupPaused?: boolean;
  /** The backend client the runs read through (default: the shared client). */
  backend?: Backend;
  /** Starts a run; by default `runBackup` through `backend`. */
  run?: RunBackup;
  now?: () => number;
}

const styles = {
  page: { background: colour.mint, flex: 1, display: 'flex', justifyContent: 'center', padding: '40px 16px' },
  column: { width: '100%', maxWidth: 480 },
  card: { background: colour.white, border: `1px solid ${colour.border}`, borderRadius: 12, padding: 24 },
  head: { display: 'flex', alignItems: 'center', gap: 12, marginBottom: 16 },
  title: { fontSize: 18, fontWeight: 700, color: colour.navy, margin: 0 },
  lastSynced: { fontSize: 13, color: colour.muted, margin: '0 0 16px' },
  unfinished: { fontSize: 13, color: colour.warning, margin: '-8px 0 16px' },
  button: {
    width: '100%',
    height: 50,
    border: 'none',
    borderRadius: 10,
    background: colour.navy,
    color: colour.white,
    fontSize: 15,
    fontWeight: 600,
    cursor: 'pointer',
  },
  buttonBusy: { background: colour.muted, opacity: 0.5, cursor: 'not-allowed' },
  progress: { marginTop: 16 },
  phase: { fontSize: 13, color: colour.muted, marginBottom: 6 },
  track: { height: 6, background: colour.border, borderRadius: 3, overflow: 'hidden' },
  fill: { height: '100%', background: colour.teal, transition: 'width 0.2s' },
  count: { fontSize: 11, color: colour.hint, marginTop: 6 },
  item: { fontSize: 11, color: colour.hint, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' },
  cancel: {
    background: 'none',
    border: 'none',
    padding: 0,
    marginTop: 8,
    color: colour.teal,
    cursor: 'pointer',
    fontSize: 13,
  },
  error: { fontSize: 13, color: colour.danger, marginTop: 16 },
} satisfies Record<string, CSSProperties>;

/**
 * The home screen: when the last complete backup was made and whether a later one did not finish,
 * "Sync now", and the progress of the run active on the folder, whoever started it.
 */
export function SyncScreen({
  backupFolder,
  onSyncingChange,
  onBackupStatusChange,
  autoBackupPaused = false,
  backend,
  run,
  now = Date.now,
}: SyncScreenProps) {
  const [defaultRun] = useState(() => runWith(backend));
  const sync = useSyncRuns({
    backupFolder,
    onSyncingChange,
    onBackupStatusChange,
    autoBackupPaused,
    run: run ?? defaultRun,
    now,
  });
  const { progress } = sync;
  const shownTime = shownSyncTime(sync.status);
  const unfinished = sync.running ? null : unfinishedSince(sync.status);
  return (
    <div style={styles.page}>
      <div style={styles.column}>
        <section style={styles.card}>
          <div style={styles.head}>
            <img src="/Logo_plain.svg" alt="" style={{ height: 36 }} />
            <h1 style={styles.title}>Sync</h1>
          </div>
          <p style={styles.lastSynced}>
            Last synced: <span style={{ color: colour.navy }}>{shownTime ? formatSyncTime(shownTime) : 'Never'}</span>
          </p>
          {unfinished !== null && <p style={styles.unfinished}>{`${unfinishedText(unfinished)}.`}</p>}
          <button
            type="button"
            style={sync.running ? { ...styles.button, ...styles.buttonBusy } : styles.button}
            disabled={sync.running}
            onClick={sync.startBackup}
          >
            Sync now
          </button>
          {sync.running && progress && (
            <div style={styles.progress}>
              <div style={styles.phase}>{phaseLabels[progress.phase]}</div>
              <div
                style={styles.track}
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={progressPercent(progress)}
              >
                <div style={{ ...styles.fill, width: `${progressPercent(progress)}%` }} />
              </div>
              <div style={styles.count}>{`${progress.completedFiles} / ${progress.totalFiles} files`}</div>
              {progress.currentItem !== '' && <div style={styles.item}>{progress.currentItem}</div>}
              <button type="button" style={styles.cancel} onClick={sync.cancelBackup}>
                Cancel
              </button>
            </div>
          )}
          {sync.error && (
            <p style={styles.error} role="alert">
              {sync.error}
            </p>
          )}
        </section>
      </div>
    </div>
  );
}
