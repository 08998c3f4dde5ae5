// The Sync screen's runs: the automatic rule, "Sync now" and "Cancel", and the
// display of whatever run is active on its folder.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { Backend } from '../backend';
import {
  activeBackupCount,
  defaultRunDeps,
  isBackupActive,
  runBackup,
  type AbortFlag,
  type BackupProgress,
} from '../backupRun';
import { errorText } from '../errorText';
import { activeRuns, cancelRunsOn, runOn, subscribeActiveRuns, trackedRun, type RunBackup } from './activeRuns';
import { readBackupStatus } from './lastSynced';
import { backupDue, noBackupStatus, type BackupStatus } from './rules';

export type { RunBackup };

export interface SyncRunOptions {
  backupFolder: string;
  onSyncingChange: (syncing: boolean) => void;
  onBackupStatusChange: (status: BackupStatus) => void;
  autoBackupPaused: boolean;
  run: RunBackup;
  now: () => number;
}

export interface SyncRunState {
  /** A run is active on the folder: this screen's, an earlier screen's or the background re-sync's. */
  running: boolean;
  progress: BackupProgress | null;
  /** The folder's times as last read; nothing read yet: "Never". */
  status: BackupStatus;
  error: string | null;
  startBackup: () => void;
  cancelBackup: () => void;
}

export function useSyncRuns(options: SyncRunOptions): SyncRunState {
  const [status, setStatus] = useState<BackupStatus>(noBackupStatus);
  const [error, setError] = useState<string | null>(null);
  const currentRun = useRef(0);
  const mounted = useRef(true);
  const latest = useRef(options);
  latest.current = options;
  const { backupFolder, autoBackupPaused } = options;
  const shown = runOn(useSyncExternalStore(subscribeActiveRuns, activeRuns), backupFolder);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const startBackup = useCallback(async (folder: string) => {
    if (runOn(activeRuns(), folder)) return;
    const { run, onSyncingChange, onBackupStatusChange } = latest.current;
    const flag: AbortFlag = { aborted: false };
    const id = ++currentRun.current;
    const mine = () => mounted.current && currentRun.current === id;
    onSyncingChange(true);
    setError(null);
    let failure: unknown = null;
    try {
      await trackedRun(run, folder, flag);
    } catch (e) {
      failure = e;
    }
    // Also after a failure: the folder tells whether its backup is whole.
    try {
      onBackupStatusChange(await readBackupStatus(folder));
    } catch (e) {
      failure ??= e;
    }
    if (failure !== null && mine()) setError(errorText(failure));
    onSyncingChange(activeBackupCount() > 0);
  }, []);

  // Once the run on the folder ends, whoever started it, the screen shows what it left.
  const running = shown !== undefined;
  const wasRunning = useRef(running);
  useEffect(() => {
    const ended = wasRunning.current && !running;
    wasRunning.current = running;
    if (!ended) return;
    let current = true;
    readBackupStatus(backupFolder).then(
      (read) => current && setStatus(read),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [running, backupFolder]);

  useEffect(() => {
    if (autoBackupPaused || !backupFolder) return;
    let current = true;
    const apply = async () => {
      let read: BackupStatus;
      try {
        read = await readBackupStatus(backupFolder);
      } catch {
        if (current && !isBackupActive(backupFolder)) void startBackup(backupFolder);
        return;
      }
      if (!current) return;
      setStatus(read);
      latest.current.onBackupStatusChange(read);
      if (backupDue(read.lastSynced, read.lastComplete, latest.current.now()) && !isBackupActive(backupFolder)) {
        void startBackup(backupFolder);
      }
    };
    void apply();
    return () => {
      current = false;
    };
  }, [backupFolder, autoBackupPaused, startBackup]);

  return {
    running,
    progress: shown?.progress ?? null,
    status,
    error,
    startBackup: () => void startBackup(latest.current.backupFolder),
    cancelBackup: () => cancelRunsOn(latest.current.backupFolder),
  };
}

/** Runs through the given backend client (the shell's), or the shared one. */
export function runWith(backend?: Backend): RunBackup {
  return (folder, onProgress, flag) => runBackup(folder, onProgress, flag, defaultRunDeps(backend));
}
