// The run's progress record and its stop request.

export type BackupPhase = 'hospitals' | 'cases' | 'media' | 'revenue' | 'done';

/** A new record for each report of a run. */
export interface BackupProgress {
  phase: BackupPhase;
  /** In "media" and "done": photo and video rows of all cases read; 0 before. */
  totalFiles: number;
  /** Media items finished so far (written, reused, skipped, or without a file path). */
  completedFiles: number;
  /** "Fetching hospitals…", "Fetching cases…", "Fetching revenue summary…", a media file name, or empty. */
  currentItem: string;
}

/** Shared by a caller and its run; setting `aborted` asks the run to stop at its next check. */
export interface AbortFlag {
  aborted: boolean;
}

export type ProgressCallback = (progress: BackupProgress) => void;
