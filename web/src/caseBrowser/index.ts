// Placeholder exports until this module is built; the shell imports these names.
export function CaseGallery(_props: {
  backupFolder: string;
  syncingCaseIds: ReadonlySet<string>;
  pendingSyncCount: number;
  lastSynced: string | null;
  onSelectCase: (record: unknown) => void;
}) {
  return null;
}
export function CaseDetailScreen(_props: {
  caseData: unknown;
  backupFolder: string;
  userId: string;
  isSyncing: boolean;
  pendingSyncCount: number;
  onEditSaved: () => void;
  onBack: () => void;
}) {
  return null;
}
