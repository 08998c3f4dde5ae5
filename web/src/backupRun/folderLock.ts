// One run per backup folder across processes and computers: a lock file in
// the folder, made exclusively, naming its holder, refreshed while the run
// works and removed at its end. A lock whose process is gone from this
// computer, or that nobody has refreshed for `LOCK_STALE_MS`, is taken over.
import { joinPath } from '../backupFormat';
import type { CallScope } from '../bridge';
import { readTextFile, remove, writeTextFile } from '../bridge/fs';
import { processRunning, type ProcessIdentity } from '../bridge/process';

/** A dot-name: the gallery, the prune and the older-layout removal pass it by. */
export const LOCK_FILE = '.kavlor-backup.lock';
/** How often a working run refreshes its lock. */
export const LOCK_REFRESH_MS = 60 * 1000;
/** How long the end of a run waits to remove its lock. */
export const LOCK_RELEASE_MS = 10 * 1000;
/** A lock not refreshed for this long belongs to a run that no longer works. */
export const LOCK_STALE_MS = 10 * 60 * 1000;

/** Tokens of this page's runs that hold a lock now. */
const heldHere = new Set<string>();

/** What the lock file holds. */
export interface LockHolder {
  host: string;
  pid: number;
  started_at: string;
  refreshed_at: string;
  token: string;
}

export function parseLock(text: string): LockHolder | null {
  try {
    const v = JSON.parse(text) as Partial<LockHolder>;
    const ok =
      typeof v.host === 'string' &&
      typeof v.pid === 'number' &&
      typeof v.started_at === 'string' &&
      typeof v.refreshed_at === 'string' &&
      typeof v.token === 'string';
    return ok ? (v as LockHolder) : null;
  } catch {
    return null;
  }
}

/**
 * Whether a lock still holds the folder: not refreshed within the stale time
 * (by its own clock) or held by a process this computer no longer runs, it
 * does not. `running` asks this computer about a process id.
 */
export async function lockIsLive(
  holder: LockHolder,
  me: ProcessIdentity,
  now: Date,
  running: (pid: number) => Promise<boolean>,
): Promise<boolean> {
  const refreshed = Date.parse(holder.refreshed_at);
  if (!Number.isFinite(refreshed) || now.getTime() - refreshed > LOCK_STALE_MS) return false;
  if (holder.host !== me.host) return true;
  // A lock of this very process is live only while the run that took it works.
  if (holder.pid === me.pid) return heldHere.has(holder.token);
  return running(holder.pid);
}

/** The message of a run that meets a live lock. */
export function heldMessage(folder: string, holder: LockHolder): string {
  return (
    `the backup folder ${folder} is in use by another backup run ` +
    `(computer ${holder.host}, process ${holder.pid}, since ${holder.started_at}); the backup was stopped`
  );
}

export interface FolderLock {
  /** Writes the lock again with a new time; rejects when another run has taken it over. */
  refresh(): Promise<void>;
  /** Removes the lock when it is still this run's; `scope` is its own, the run's may have fired. */
  release(scope: CallScope): Promise<void>;
}

const randomToken = () =>
  Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, '0')).join('');

/**
 * Takes the folder's lock for this run, or rejects with the message that
 * names the live holder.
 */
export async function takeFolderLock(
  folder: string,
  me: ProcessIdentity,
  now: () => Date,
  scope: CallScope,
): Promise<FolderLock> {
  const path = joinPath(folder, LOCK_FILE);
  const startedAt = now().toISOString();
  const token = randomToken();
  const text = () =>
    JSON.stringify({ host: me.host, pid: me.pid, started_at: startedAt, refreshed_at: now().toISOString(), token });
  const readHolder = async () => parseLock(await readTextFile(path, scope));
  const create = () => writeTextFile(path, text(), scope, { createNew: true });

  const created = await create().then(
    () => true,
    () => false,
  );
  if (!created) {
    const holder = await readHolder().catch(() => null);
    if (holder && (await lockIsLive(holder, me, now(), (pid) => processRunning(pid, scope))))
      throw new Error(heldMessage(folder, holder));
    await remove(path, {}, scope).catch(() => undefined);
    await create().catch(async (e: unknown) => {
      const other = await readHolder().catch(() => null);
      throw other ? new Error(heldMessage(folder, other)) : e;
    });
  }

  heldHere.add(token);
  return {
    async refresh() {
      const holder = await readHolder().catch(() => null);
      if (holder?.token !== token) {
        throw new Error(
          holder
            ? heldMessage(folder, holder)
            : `the lock file of the backup folder ${folder} is gone; the backup was stopped`,
        );
      }
      await writeTextFile(path, text(), scope);
    },
    async release(own) {
      heldHere.delete(token);
      const holder = parseLock(await readTextFile(path, own));
      if (holder?.token === token) await remove(path, {}, own);
    },
  };
}
