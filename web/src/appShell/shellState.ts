// The state of AppRoot and the pure rules over it.
import type { ComponentProps } from 'react';
import type { AbortFlag } from '../backupRun';
import type { CaseRecord } from '../backupFormat';
import type { CaseGallery } from '../caseBrowser';
import type { ProfileScreen } from '../deviceRegistration';

export type { CaseRecord };
export type ProfileRecord = NonNullable<ComponentProps<typeof ProfileScreen>['profile']>;
export type PendingEdits = ComponentProps<typeof CaseGallery>['syncingCaseIds'];

export type ScreenId = 'login' | 'home' | 'gallery' | 'case-detail' | 'revenue' | 'profile' | 'about' | 'help' | 'devices';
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
  lastSynced: string | null;
  pendingEdits: PendingEdits;
  editedSinceOpen: boolean;
  rerunRequested: boolean;
  backgroundRunning: boolean;
  backgroundAbort: AbortFlag;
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
  pendingEdits: emptyPendingEdits,
  editedSinceOpen: false,
  rerunRequested: false,
  backgroundRunning: false,
  backgroundAbort: { aborted: false },
});

/** The header tab marked for a screen: the case detail belongs to "Cases", the devices to "Profile". */
export function markedTab(screen: ScreenId): TabId | null {
  if (screen === 'login') return null;
  if (screen === 'case-detail') return 'gallery';
  if (screen === 'devices') return 'profile';
  return screen;
}


/** A correction of the open case was saved: its id joins the pending edits (once). */
export function editSaved(state: ShellState): Partial<ShellState> {
  if (!state.selectedCase) return {};
  const id = String(state.selectedCase.case_id);
  const pendingEdits = state.pendingEdits.has(id) ? state.pendingEdits : new Set([...state.pendingEdits, id]);
  return { editedSinceOpen: true, pendingEdits };
}
