// Progress records arrive far more often than a person can read them: show
// the first at once and then at most one every interval, always the latest,
// and a record of a new phase at once.
import type { BackupProgress } from '../backupRun';

/** Time between two shown records of one phase. */
export const PROGRESS_INTERVAL_MS = 250;

export interface ProgressPacer {
  push(record: BackupProgress): void;
  /** Drops a record still waiting to be shown. */
  cancel(): void;
}

export function paceProgress(show: (record: BackupProgress) => void, intervalMs = PROGRESS_INTERVAL_MS): ProgressPacer {
  let waiting: BackupProgress | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let shownPhase: string | null = null;
  const showNow = (record: BackupProgress) => {
    waiting = null;
    shownPhase = record.phase;
    show(record);
    timer = setTimeout(() => {
      timer = null;
      if (waiting) showNow(waiting);
    }, intervalMs);
  };
  return {
    push(record) {
      if (record.phase !== shownPhase) {
        if (timer) clearTimeout(timer);
        showNow(record);
      } else if (timer) {
        waiting = record;
      } else {
        showNow(record);
      }
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      waiting = null;
    },
  };
}
