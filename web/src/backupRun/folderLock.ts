// One run per backup folder across processes and computers: a lock file in
// the folder, made exclusively, naming its holder (computer by host name and
// machine id, process), refreshed while the run works and removed at its end.
// A lock whose process is gone from this computer, or that nobody has
// refreshed for `LOCK_STALE_MS`, is taken over, by one run only: the taker
// first makes a claim file named for that very lock, exclusively.
import { joinPath } from '../backupFormat';
import type { CallScope } from '../bridge';
import { readTextFile, remove, writeTextFile } from '../bridge/fs';
import { processRunning, type ProcessIdentity } from '../bridge/process';
import { errorText } from '../errorText';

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
/** Tokens of this page's runs that are taking a stale lock over now. */
const claimsHere = new Set<string>();
/** A takeover takes a few host calls: a claim older than this belongs to a taker that no longer works. */
const CLAIM_STALE_MS = 60 * 1000;

/** What the lock file holds. */
export interface LockHolder {
  host: string;
  /** The computer's machine id; "" or absent when it has none (older locks). */
  machine?: string;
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
      typeof v.token === 'string' &&
      (v.machine === undefined || typeof v.machine === 'string');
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
  if (!sameComputer(holder, me)) return true;
  // A lock of this very process is live only while the run that took it works.
  if (holder.pid === me.pid) return heldHere.has(holder.token);
  return running(holder.pid);
}

/** Two computers may share a host name: where both have a machine id, it tells them apart. */
function sameComputer(holder: LockHolder, me: ProcessIdentity): boolean {
  if (holder.host !== me.host) return false;
  return !holder.machine || !me.machine || holder.machine === me.machine;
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

/** The claim file of a takeover of the lock whose text is `text`: one name per lock, whoever takes it over. */
async function claimName(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return `${LOCK_FILE}.takeover-${Array.from(digest.subarray(0, 8), (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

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
    JSON.stringify({
      host: me.host,
      machine: me.machine,
      pid: me.pid,
      started_at: startedAt,
      refreshed_at: now().toISOString(),
      token,
    });
  const readText = () => readTextFile(path, scope);
  const readHolder = async () => parseLock(await readText());
  const create = () => writeTextFile(path, text(), scope, { createNew: true });
  const heldBy = async (fallback: unknown): Promise<Error> => {
    const other = await readHolder().catch(() => null);
    if (other) return new Error(heldMessage(folder, other));
    return fallback instanceof Error ? fallback : new Error(errorText(fallback));
  };

  const created = await create().then(
    () => true,
    () => false,
  );
  if (!created) {
    const stale = await readText().catch(() => null);
    const holder = stale === null ? null : parseLock(stale);
    if (holder && (await lockIsLive(holder, me, now(), (pid) => processRunning(pid, scope))))
      throw new Error(heldMessage(folder, holder));
    if (stale === null) await create().catch(async (e: unknown) => Promise.reject(await heldBy(e)));
    else await takeOver(stale);
  }

  /** Replaces the stale lock whose text is `stale`, unless another run takes it over first. */
  async function takeOver(stale: string): Promise<void> {
    const claim = joinPath(folder, await claimName(stale));
    const claimText = JSON.stringify({
      host: me.host,
      machine: me.machine,
      pid: me.pid,
      at: now().toISOString(),
      token,
    });
    const makeClaim = () =>
      writeTextFile(claim, claimText, scope, { createNew: true }).then(
        () => true,
        () => false,
      );
    let claimed = await makeClaim();
    // A claim whose taker died or gave up goes; the claim is then made once more.
    if (!claimed && (await claimIsStale(claim))) {
      await remove(claim, {}, scope).catch(() => undefined);
      claimed = await makeClaim();
    }
    if (!claimed)
      throw new Error(`the backup folder ${folder} is being taken over by another backup run; the backup was stopped`);
    claimsHere.add(token);
    try {
      // Only the lock that was found stale goes: one that another run made meanwhile stays.
      const current = await readText().catch(() => null);
      if (current !== null && current !== stale) throw await heldBy(null);
      if (current !== null) await remove(path, {}, scope);
      await create().catch(async (e: unknown) => Promise.reject(await heldBy(e)));
    } finally {
      claimsHere.delete(token);
      // Its own bound: a run stopped meanwhile leaves no claim behind.
      await remove(claim, {}, { signal: new AbortController().signal, boundMs: LOCK_RELEASE_MS }).catch(
        () => undefined,
      );
    }
  }

  /** A claim older than CLAIM_STALE_MS, or whose taker no longer works on this computer. */
  async function claimIsStale(claim: string): Promise<boolean> {
    const text = await readTextFile(claim, scope).catch(() => null);
    if (text === null) return true;
    let taker: { host?: unknown; machine?: unknown; pid?: unknown; at?: unknown; token?: unknown };
    try {
      taker = JSON.parse(text) as typeof taker;
    } catch {
      return true;
    }
    const at = typeof taker.at === 'string' ? Date.parse(taker.at) : NaN;
    if (!Number.isFinite(at) || now().getTime() - at > CLAIM_STALE_MS) return true;
    if (typeof taker.host !== 'string' || typeof taker.pid !== 'number') return true;
    const holder = { host: taker.host, machine: typeof taker.machine === 'string' ? taker.machine : undefined };
    if (!sameComputer({ ...holder, pid: taker.pid } as LockHolder, me)) return false;
    if (taker.pid === me.pid) return !claimsHere.has(String(taker.token));
    return !(await processRunning(taker.pid, scope).catch(() => true));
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
