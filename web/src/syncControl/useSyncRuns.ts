// The Sync screen's runs: the automatic rule, "Sync now" and "Cancel".
import { useCallback, useEffect, useRef, useState } from 'react';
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
import { readLastCompleteBackup, readLastSynced } from './lastSynced';
import { paceProgress } from './progressPacer';
import { backupDue } from './rules';

export type RunBackup = (folder: string, onProgress: (p: BackupProgress) => void, flag: AbortFlag) => Promise<unknown>;

export interface SyncRunOptions {
  backupFolder: string;
  onSyncingChange: (syncing: boolean) => void;
  onLastSyncedChange: (time: string | null) => void;
  autoBackupPaused: boolean;
  run: RunBackup;
  now: () => number;
}

export interface SyncRunState {
  running: boolean;
  progress: BackupProgress | null;
  /** The shown last-synced time; null: "Never". */
  shownTime: string | null;
  error: string | null;
  startBackup: () => void;
  cancelBackup: () => void;
}

export function useSyncRuns(options: SyncRunOptions): SyncRunState {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BackupProgress | null>(null);
  const [shownTime, setShownTime] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const abortFlag = useRef<AbortFlag>({ aborted: false });
  const currentRun = useRef(0);
  const mounted = useRef(true);
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const startBackup = useCallback(async (folder: string) => {
    const { run, onSyncingChange, onLastSyncedChange } = latest.current;
    const flag: AbortFlag = { aborted: false };
    const id = ++currentRun.current;
    const mine = () => mounted.current && currentRun.current === id;
    abortFlag.current = flag;
    setRunning(true);
    onSyncingChange(true);
    setError(null);
    setProgress(null);
    const pacer = paceProgress((p) => mine() && setProgress(p));
    try {
      await run(folder, (p) => pacer.push(p), flag);
      const time = await readLastSynced(folder);
      if (mine()) setShownTime(time);
      onLastSyncedChange(time);
    } catch (e) {
      if (mine()) setError(errorText(e));
    } finally {
      pacer.cancel();
      if (mine()) setRunning(false);
      onSyncingChange(activeBackupCount() > 0);
    }
  }, []);

  const { backupFolder, autoBackupPaused } = options;
  useEffect(() => {
    if (autoBackupPaused || !backupFolder) return;
    let current = true;
    const apply = async () => {
      let time: string | null;
      try {
        time = await readLastSynced(backupFolder);
      } catch {
        if (current && !isBackupActive(backupFolder)) void startBackup(backupFolder);
        return;
      }
      if (!current) return;
      setShownTime(time);
      latest.current.onLastSyncedChange(time);
      const complete = await readLastCompleteBackup(backupFolder);
      if (current && backupDue(time, complete, latest.current.now()) && !isBackupActive(backupFolder)) {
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
    progress,
    shownTime,
    error,
    startBackup: () => void startBackup(latest.current.backupFolder),
    cancelBackup: () => {
      abortFlag.current.aborted = true;
    },
  };
}

/** Runs through the given backend client (the shell's), or the shared one. */
export function runWith(backend?: Backend): RunBackup {
  return (folder, onProgress, flag) => runBackup(folder, onProgress, flag, defaultRunDeps(backend));
}
