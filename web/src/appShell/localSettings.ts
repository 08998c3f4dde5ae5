// The front end's entries in the web view's local storage, and the rules that
// forget the backend client's stored session.

export const THEME_KEY = 'kavlor_theme';
export const NO_REMEMBER_KEY = 'kavlor_no_remember';

export const backupFolderKey = (userId: string): string => `kavlor_backup_folder_${userId}`;

/** The backend client keeps its session under "sb-<host label>-auth-token". */
export const isBackendSessionKey = (key: string): boolean => key.startsWith('sb-') && key.endsWith('-auth-token');

export function removeBackendSessionEntries(storage: Storage): void {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && isBackendSessionKey(key)) keys.push(key);
  }
  for (const key of keys) storage.removeItem(key);
}

/**
 * Runs once per page start, before the backend client is created: a session the
 * user chose not to keep at the last sign-in is dropped, so the client neither
 * restores nor refreshes it.
 */
export function applyStartupSessionRule(storage: Storage): void {
  if (!storage.getItem(NO_REMEMBER_KEY)) return;
  storage.removeItem(NO_REMEMBER_KEY);
  removeBackendSessionEntries(storage);
}

/** After a successful sign-in: the marker tells the next start to forget the session. */
export function recordRememberChoice(storage: Storage, remember: boolean): void {
  if (remember) storage.removeItem(NO_REMEMBER_KEY);
  else storage.setItem(NO_REMEMBER_KEY, '1');
}

export const readStoredFolder = (storage: Storage, userId: string): string =>
  storage.getItem(backupFolderKey(userId)) ?? '';

export function storeFolder(storage: Storage, userId: string, folder: string): void {
  storage.setItem(backupFolderKey(userId), folder);
}
