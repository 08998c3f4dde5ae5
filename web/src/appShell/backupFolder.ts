// Which backup folder a signed-in user works with, and the folder steps of the
// chooser and of a change from the profile screen.
import { mkdir } from '../bridge/fs';
import { appLocalDataDir, join } from '../bridge/path';
import { errorText } from '../errorText';
import { readStoredFolder, storeFolder } from './localSettings';

export interface FolderHost {
  localDataDir(): Promise<string>;
  join(base: string, name: string): Promise<string>;
  /** Recursive; an existing folder is no error. */
  makeFolder(path: string): Promise<void>;
}

export const bridgeFolderHost: FolderHost = {
  localDataDir: appLocalDataDir,
  join: (base, name) => join(base, name),
  makeFolder: (path) => mkdir(path, { recursive: true }),
};

export type FolderDecision =
  /** The stored folder, made again when it was deleted. */
  | { kind: 'stored'; folder: string }
  /** The chooser opens, offering `offered` first; `message` tells why when a stored folder failed. */
  | { kind: 'choose'; offered: string; message: string | null };

/** The host's refusal of a path outside what the page may write: a folder it was never granted. */
export const isScopeRefusal = (e: unknown): boolean => errorText(e).startsWith('forbidden path: ');

/**
 * The folder steps after a sign-in. Rejects when the local data directory
 * cannot be resolved. A stored folder that cannot be made opens the chooser
 * on it with a message, so the user is not left on the sign-in screen. A
 * stored folder the host does not let the app write to (chosen before the
 * host kept the user's choices) opens the chooser on the default folder, with
 * a message that asks for the folder to be chosen again.
 */
export async function decideBackupFolder(storage: Storage, userId: string, host: FolderHost): Promise<FolderDecision> {
  const stored = readStoredFolder(storage, userId);
  const defaultFolder = await host.join(await host.localDataDir(), 'backup');
  if (!stored) return { kind: 'choose', offered: defaultFolder, message: null };
  try {
    await host.makeFolder(stored);
    return { kind: 'stored', folder: stored };
  } catch (e) {
    if (isScopeRefusal(e)) {
      return {
        kind: 'choose',
        offered: defaultFolder,
        message: `Kavlor needs your permission again to use your backup folder ${stored}. Choose "Browse…" and select it, or choose "Get Started" to use the folder shown.`,
      };
    }
    return {
      kind: 'choose',
      offered: stored,
      message: `Your backup folder could not be opened: ${errorText(e)}. Reconnect its drive and choose "Get Started", or browse for another folder.`,
    };
  }
}

/** Makes the folder, then stores it as the user's; a failure stores nothing and rejects with the host's error. */
export async function adoptFolder(storage: Storage, userId: string, folder: string, host: FolderHost): Promise<void> {
  await host.makeFolder(folder);
  storeFolder(storage, userId, folder);
}
