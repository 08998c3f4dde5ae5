// The state of AppRoot and the pure rules over it.
import type { CaseRecord } from '../backupFormat';
import type { PendingEdits } from '../syncControl';
import type { ProfileRecord } from '../deviceRegistration';

export type { CaseRecord, PendingEdits, ProfileRecord };

export type ScreenId =
  'login' | 'home' | 'gallery' | 'case-detail' | 'revenue' | 'profile' | 'about' | 'help' | 'devices';
export type TabId = 'home' | 'gallery' | 'revenue' | 'profile' | 'about' | 'help';

export const headerTabs: readonly { id: TabId; label: string }[] = [
  { id: 'home', label: 'Sync' },
  { id: 'gallery', label: 'Cases' },
  { id: 'revenue', label: 'Revenue' },
  { id: 'profile', label: 'Profile' },
  { id: 'about', label: 'About' },
  { id: 'help', label: 'Help' },
];

export interface ChooserRequest {
  /** The user under whom the confirmed folder is stored. */
  uid: string;
  defaultFolder: string;
  /** Why the chooser opened, when a stored folder could not be made. */
  message: string | null;
}

export interface ShellState {
  screen: ScreenId;
  selectedCase: CaseRecord | null;
  userId: string;
  backupFolder: string;
  profile: ProfileRecord | null;
  chooserShown: boolean;
  chooser: ChooserRequest | null;
  deviceDialogShown: boolean;
  syncing: boolean;
  /** The start of the latest run on the folder, complete or not (BackupStatus). */
  lastSynced: string | null;
  /** The end of the latest complete run on the folder (BackupStatus). */
  lastComplete: string | null;
  pendingEdits: PendingEdits;
  // The background re-sync's bookkeeping (corrections saved since the last "← Back" that started
  // one, running, rerun requested, its abort flag) is held by AppRoot for the session, beside this
  // state: it is never drawn, and a "← Back" right after a save must see that save at once.
}

export const emptyPendingEdits: PendingEdits = new Set<string>();

export const initialShellState = (): ShellState => ({
  screen: 'login',
  selectedCase: null,
  userId: '',
  backupFolder: '',
  profile: null,
  chooserShown: false,
  chooser: null,
  deviceDialogShown: false,
  syncing: false,
  lastSynced: null,
  lastComplete: null,
  pendingEdits: emptyPendingEdits,
});

/** The header tab marked for a screen: the case detail belongs to "Cases", the devices to "Profile". */
export function markedTab(screen: ScreenId): TabId | null {
  if (screen === 'login') return null;
  if (screen === 'case-detail') return 'gallery';
  if (screen === 'devices') return 'profile';
  return screen;
}
