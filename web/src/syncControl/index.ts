// Placeholder exports until this module is built; the shell imports these names.
export function SyncScreen(_props: {
  backupFolder: string;
  onSyncingChange: (syncing: boolean) => void;
  onLastSyncedChange: (time: string | null) => void;
}) {
  return null;
}
export function StatusStrip(_props: Record<string, unknown>) {
  return null;
}
