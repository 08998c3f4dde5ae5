export type { AbortFlag, BackupPhase, BackupProgress, ProgressCallback } from './types';
