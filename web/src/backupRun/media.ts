// One case's photos or videos: reuse what is on disk and still the entry's
// file, else sign, download, decrypt and write; afterwards remove the files
// of earlier entries whose item the backend no longer lists, or whose bytes
// are now under another entry. An item's own earlier file under another name
// moves to its new name first, so that it still serves when the backend no
// longer can. A file whose owner the run cannot tell is never removed nor
// overwritten: it is set aside in KEPT_FOLDER, which readers and prune pass by.
import {
  NameSet,
  PHOTOS_FOLDER,
  isObject,
  isPortableName,
  isWritableFileName,
  VIDEOS_FOLDER,
  joinPath,
  mediaKey,
  nameKey,
  photoFileName,
  reusedEntry,
  skippedEntry,
  temporaryTarget,
  videoFileName,
  writtenEntry,
  type JsonObject,
  type JsonValue,
  type MediaEntry,
  type MediaKind,
} from '../backupFormat';
import type { CallScope } from '../bridge';
import { exists, mkdir, remove, rename, type DirEntry } from '../bridge/fs';
import { transferRunning } from '../bridge/http';
import {
  DownloadError,
  callEdgeFunction,
  needsDecryption,
  saveMedia,
  signedUrlOf,
  type BackendAccess,
  type SavedFile,
} from '../mediaAccess';
import { runPool } from './pool';
import { watchItem } from './watchdog';

/** What a media pool needs of its run. */
export interface MediaRun {
  readonly access: BackendAccess;
  readonly dataKey: CryptoKey | null;
  readonly signal: AbortSignal;
  /** The run's host calls: bounded, ended with the run. */
  readonly calls: CallScope;
  /** Host calls that an item watch bounds. */
  readonly watchedCalls: CallScope;
  /** Bound of one step of an item without progress, in ms. */
  readonly noProgressMs: number;
  completed: number;
  stopRequested(): boolean;
  checkpoint(): void;
  fail(error: unknown): void;
  /** A catch answering `value` for a failed call, passing on one the run's end or bound cut off. */
  unlessEnded<T>(value: T): (e: unknown) => T;
  reportMedia(currentItem: string): void;
}

const KINDS = {
  photo: { folder: PHOTOS_FOLDER, signFunction: 'r2-photo-sign-download' },
  video: { folder: VIDEOS_FOLDER, signFunction: 'r2-sign-download' },
} as const;

/** A media folder's files when a case began, found by name under the folder's letter-case rule. */
export interface FolderListing {
  ignoreCase: boolean;
  names: string[];
  /** Bytes of each regular file, by `nameKey`. */
  sizes: Map<string, number>;
}

export function listingOf(entries: DirEntry[], ignoreCase: boolean): FolderListing {
  const sizes = new Map<string, number>();
  for (const e of entries) if (e.isFile && typeof e.size === 'number') sizes.set(nameKey(e.name, ignoreCase), e.size);
  return { ignoreCase, names: entries.map((e) => e.name), sizes };
}

/**
 * Whether an earlier entry and its file can serve again: it was not skipped,
 * has the name this run gives the item (compared as the folder's file system
 * does: `ignoreCase`, and composed), a file of its "file_size" is there
 * (`fileSize`: the size of the file of that name, if any), and it does not
 * hold still-encrypted bytes of an object that can now be decrypted.
 */
export function canReuseEntry(
  earlier: MediaEntry | undefined,
  name: string,
  fileSize: number | undefined,
  row: JsonObject,
  ignoreCase = false,
): earlier is MediaEntry {
  if (!earlier || earlier.skipped === true || typeof earlier.filename !== 'string') return false;
  if (nameKey(earlier.filename, ignoreCase) !== nameKey(name, ignoreCase)) return false;
  if (fileSize === undefined || earlier.file_size !== fileSize) return false;
  return !(earlier.encrypted === true && needsDecryption(row));
}

/** Where a media folder's files go that the run cannot name: a dot-name, so readers and the prune pass it by. */
export const KEPT_FOLDER = '.kept';

/**
 * What lies under an item's name when the case begins: nothing; the item's
 * own earlier file; the file of an earlier entry whose item the backend no
 * longer lists (it may go); or another file, whose bytes must not be lost.
 */
export type Occupant = 'none' | 'own' | 'unlisted' | 'other';

/** One media row, its name for its position, and the earlier entry that serves again, if any. */
export interface PlannedItem {
  row: JsonObject;
  name: string;
  reuse: MediaEntry | undefined;
  /** The item's own earlier entry whose file, under another name, moves to `name` before the download. */
  moved?: MediaEntry;
  occupant: Occupant;
}

export interface MediaPlan {
  items: PlannedItem[];
  /**
   * Keys of earlier entries whose file name this run writes (for another item,
   * or anew for the same): once it has, their size and hash no longer hold.
   */
  displaced: Set<string>;
}

const hasFile = (row: JsonObject) => typeof row.file_path === 'string' && row.file_path !== '';

export function planMedia(
  kind: MediaKind,
  rows: JsonObject[],
  earlier: Map<string, MediaEntry>,
  listing: FolderListing,
): MediaPlan {
  const key = (name: string) => nameKey(name, listing.ignoreCase);
  const listed = new Set(rows.map((row) => mediaKey(row.id) ?? ''));
  /** The earlier entry whose file lies under `name`: its name and its size. */
  const entryOfFile = (name: string) =>
    [...earlier].find(
      ([, e]) =>
        !e.skipped &&
        isPortableName(e.filename) &&
        key(e.filename) === key(name) &&
        listing.sizes.get(key(name)) === e.file_size,
    );
  const occupantOf = (name: string, id: string): Occupant => {
    if (!listing.sizes.has(key(name))) return 'none';
    const owner = entryOfFile(name);
    if (!owner) return 'other';
    if (owner[0] === id) return 'own';
    return listed.has(owner[0]) ? 'other' : 'unlisted';
  };
  const items = rows.map((row, position): PlannedItem => {
    const name = kind === 'photo' ? photoFileName(position + 1) : videoFileName(position + 1, row.file_name);
    const id = mediaKey(row.id) ?? '';
    const previous = earlier.get(id);
    const own = previous !== undefined && isPortableName(previous.filename) && key(previous.filename) === key(name);
    const occupant = occupantOf(name, id);
    if (canReuseEntry(previous, name, listing.sizes.get(key(name)), row, listing.ignoreCase))
      return { row, name, reuse: previous, occupant };
    // The earlier file is still the entry's own, under the name of its earlier position.
    const elsewhere: MediaEntry | undefined = hasFile(row) && !own ? earlier.get(id) : undefined;
    const shifted =
      isPortableName(elsewhere?.filename) &&
      canReuseEntry(elsewhere, elsewhere.filename, listing.sizes.get(key(elsewhere.filename)), row, listing.ignoreCase);
    return { row, name, reuse: undefined, moved: shifted ? elsewhere : undefined, occupant };
  });
  const written = new Set(items.filter((i) => hasFile(i.row) && !i.reuse).map((i) => key(i.name)));
  const moving = new Set(
    items
      .map((i) => i.moved?.filename)
      .filter((n) => n !== undefined)
      .map(key),
  );
  const displaced = new Set<string>();
  for (const [id, entry] of earlier) {
    if (typeof entry.filename === 'string' && (written.has(key(entry.filename)) || moving.has(key(entry.filename))))
      displaced.add(id);
  }
  return { items, displaced };
}

/** The note of a case folder naming moved files until the record does: the move steps of each list. */
export const MOVES_NOTE = '.media_moves.json';

/** A note's steps; an unreadable note counts as one without steps. */
export function movesNoteOf(text: string): { photos: MoveStep[]; videos: MoveStep[] } | null {
  try {
    const parsed = JSON.parse(text) as { photos?: unknown; videos?: unknown };
    const steps = (v: unknown): MoveStep[] =>
      Array.isArray(v)
        ? v.filter(
            (s): s is MoveStep =>
              isObject(s) &&
              isPortableName(s.from) &&
              isPortableName(s.to) &&
              typeof s.position === 'number' &&
              isObject(s.entry),
          )
        : [];
    return { photos: steps(parsed.photos), videos: steps(parsed.videos) };
  } catch {
    return null;
  }
}

/** One rename of the moves of shifted files; `entry` is the moved item's entry as the record had it. */
export interface MoveStep {
  position: number;
  from: string;
  to: string;
  entry: MediaEntry;
}

/**
 * The renames that bring each item's own earlier file to the item's new name,
 * in an order that never overwrites a file still to move (a file of a cycle
 * steps aside first).
 */
export function planMoves(plan: MediaPlan, ignoreCase: boolean): MoveStep[] {
  const key = (name: string) => nameKey(name, ignoreCase);
  const pending = new Map<string, MoveStep>();
  plan.items.forEach(({ moved, name }, position) => {
    if (moved && !pending.has(key(moved.filename)))
      pending.set(key(moved.filename), { position, from: moved.filename, to: name, entry: moved });
  });
  const steps: MoveStep[] = [];
  while (pending.size > 0) {
    const next = [...pending.values()].find((m) => !pending.has(key(m.to)));
    if (next) {
      pending.delete(key(next.from));
      steps.push(next);
      continue;
    }
    const [first] = pending.values();
    const aside = `${first.from}.move`;
    pending.delete(key(first.from));
    steps.push({ ...first, to: aside });
    pending.set(key(aside), { ...first, from: aside });
  }
  return steps;
}

/**
 * Where each moved entry's file lies once the first `done` steps have been
 * made: its entry under that name, by position of the step list's items.
 */
export function entriesAfter(steps: MoveStep[], done: number): MediaEntry[] {
  const at = new Map<string, MediaEntry>();
  steps.forEach((step, i) => {
    const id = mediaKey(step.entry.file_id) ?? '';
    if (i < done) at.set(id, { ...step.entry, filename: step.to });
    else if (!at.has(id)) at.set(id, { ...step.entry, filename: step.from });
  });
  return [...at.values()];
}

/**
 * Makes the renames in order; answers how many were made and the positions
 * whose file is now under their name. The first rename that fails ends
 * them: the items left over go to their downloads alone.
 */
export async function runMoves(
  run: MediaRun,
  mediaFolder: string,
  steps: MoveStep[],
  listing: FolderListing,
): Promise<{ done: number; inPlace: Set<number> }> {
  const path = (name: string) => joinPath(mediaFolder, name);
  const sources = new NameSet(listing.ignoreCase);
  for (const step of steps) sources.add(step.from);
  const inPlace = new Set<number>();
  let done = 0;
  for (const step of steps) {
    // A file under the new name that is not itself moving is set aside, never overwritten.
    const occupied = listing.sizes.has(nameKey(step.to, listing.ignoreCase)) && !sources.has(step.to);
    if (occupied && !(await setAside(run, mediaFolder, step.to).then(() => true, run.unlessEnded(false)))) break;
    run.checkpoint();
    if (!(await rename(path(step.from), path(step.to), run.calls).then(() => true, run.unlessEnded(false)))) break;
    done += 1;
    if (!step.to.endsWith('.move') || steps.slice(done).every((s) => s.position !== step.position))
      inPlace.add(step.position);
  }
  // A position whose file still lies aside is not in place.
  for (const step of steps.slice(done)) inPlace.delete(step.position);
  return { done, inPlace };
}

/** The entries of the items whose earlier file now lies under their new name, as the record names them. */
export function movedEntries(plan: MediaPlan, inPlace: Set<number>): MediaEntry[] {
  return plan.items.flatMap(({ moved, name }, position) =>
    moved && inPlace.has(position) ? [{ ...moved, filename: name }] : [],
  );
}

/** Moved entries of a case's photos and videos. */
export interface Moved {
  photos: MediaEntry[];
  videos: MediaEntry[];
}

/** The record with the moved entries under their new names, after the entries it keeps. */
export function withMovedEntries(record: JsonObject, moved: Moved): JsonObject {
  const list = (value: JsonValue | undefined) => (Array.isArray(value) ? value : []);
  return {
    ...record,
    photos: [...list(record.photos), ...moved.photos],
    videos: [...list(record.videos), ...moved.videos],
  } as JsonObject;
}

/**
 * Sets the file under `name` aside into the media folder's KEPT_FOLDER: kept,
 * but no entry's file. A file that cannot be set aside fails the item, so
 * that nothing overwrites it.
 */
async function setAside(run: MediaRun, mediaFolder: string, name: string, calls = run.calls): Promise<void> {
  const kept = joinPath(mediaFolder, KEPT_FOLDER);
  run.checkpoint();
  await mkdir(kept, {}, calls).catch(async (e: unknown) => {
    run.unlessEnded(undefined)(e);
    if (!(await exists(kept, calls).catch(run.unlessEnded(false)))) throw e;
  });
  const stamp = Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, '0')).join('');
  const target = isWritableFileName(`${stamp}-${name}`) ? `${stamp}-${name}` : stamp;
  run.checkpoint();
  await rename(joinPath(mediaFolder, name), joinPath(kept, target), calls);
}

/** The file of an earlier entry whose item the backend no longer lists may go from under a skipped entry's name. */
async function removeUnlisted(run: MediaRun, path: string): Promise<void> {
  await remove(path, {}, run.calls).catch(async (e: unknown) => {
    run.unlessEnded(undefined)(e);
    if (await exists(path, run.calls).catch(run.unlessEnded(true))) throw e;
  });
}

export interface MediaOutcome {
  /** Entries in position order, positions without an entry left out. */
  entries(): MediaEntry[];
  /**
   * Removes the files of earlier entries that no entry names now, when the
   * backend no longer lists the entry's item or the item has its file under
   * another entry. Any other file stays.
   */
  prune(): Promise<void>;
}

export async function backupMediaList(
  run: MediaRun,
  kind: MediaKind,
  plan: MediaPlan,
  caseFolder: string,
  listing: FolderListing,
  inPlace: Set<number>,
  { earlier, asideNames }: { earlier: Map<string, MediaEntry>; asideNames: string[] },
): Promise<MediaOutcome> {
  const { folder, signFunction } = KINDS[kind];
  const mediaFolder = joinPath(caseFolder, folder);
  const key = (name: string) => nameKey(name, listing.ignoreCase);
  const byPosition: (MediaEntry | undefined)[] = new Array<MediaEntry | undefined>(plan.items.length);
  const listed = new Set(plan.items.map((i) => mediaKey(i.row.id) ?? ''));
  /** Names whose file has moved away to its item's new name. */
  const vacated = new NameSet(listing.ignoreCase);
  plan.items.forEach(({ moved }, position) => {
    if (moved && inPlace.has(position)) vacated.add(moved.filename);
  });
  const outcome: MediaOutcome = {
    entries: () => byPosition.filter((e): e is MediaEntry => e !== undefined),
    async prune() {
      const entries = outcome.entries();
      const keep = new NameSet(listing.ignoreCase);
      for (const e of entries) keep.add(e.filename);
      const served = new Set(entries.filter((e) => !e.skipped).map((e) => mediaKey(e.file_id) ?? ''));
      const removed = new NameSet(listing.ignoreCase);
      const removable = (name: string) => removed.has(name);
      for (const [id, e] of earlier) {
        if (e.skipped || !isPortableName(e.filename) || keep.has(e.filename)) continue;
        if (listing.sizes.get(key(e.filename)) !== e.file_size || vacated.has(e.filename)) continue;
        if (listed.has(id) && !served.has(id)) continue;
        // A run that has ended removes nothing more.
        run.checkpoint();
        removed.add(e.filename);
        await remove(joinPath(mediaFolder, e.filename), {}, run.watchedCalls).catch(run.unlessEnded(undefined));
      }
      // What a write cut off by a dead process left: never a file of the backup.
      for (const name of listing.names.filter((n) => temporaryTarget(n) !== null)) {
        run.checkpoint();
        await remove(joinPath(mediaFolder, name), {}, run.watchedCalls).catch(run.unlessEnded(undefined));
      }
      // Any other file that no entry names is kept aside, where no reader takes it for an item's.
      for (const name of [...listing.names, ...asideNames]) {
        if (keep.has(name) || vacated.has(name) || temporaryTarget(name) !== null) continue;
        if (!listing.sizes.has(key(name)) && !asideNames.includes(name)) continue;
        if (removable(name)) continue;
        await setAside(run, mediaFolder, name, run.watchedCalls).catch(run.unlessEnded(undefined));
      }
    },
  };

  const finish = (position: number, entry: MediaEntry | undefined, name: string) => {
    byPosition[position] = entry;
    run.completed += 1;
    run.reportMedia(name);
  };

  await runPool(plan.items, async ({ row, name, reuse, moved, occupant }, position) => {
    if (run.stopRequested()) return;
    if (!hasFile(row)) return finish(position, undefined, name);
    run.reportMedia(name);
    if (reuse) return finish(position, reusedEntry(reuse, row), name);

    const label = `${kind} ${String(row.id)}`;
    const watch = watchItem(`${label} (${name})`, run.noProgressMs);
    const movedIn = moved !== undefined && inPlace.has(position);
    // What lies under the name now: the item's own file moved in, or the file that was there.
    const lying = movedIn ? 'own' : vacated.has(name) ? 'none' : occupant;
    try {
      if (lying === 'other') await setAside(run, mediaFolder, name);
      run.checkpoint();
      const answer = await watch.wait(
        'its signed download URL',
        callEdgeFunction(run.access, signFunction, { stored_path: row.file_path }, `sign ${label}`, run.watchedCalls),
      );
      run.checkpoint();
      let saved: SavedFile;
      try {
        const url = signedUrlOf(answer, label);
        // The transfer itself may take as long as it needs while the host reports it under way.
        let rid: number | undefined;
        saved = await watch.wait(
          'its download into the backup folder',
          saveMedia(url, joinPath(mediaFolder, name), run.dataKey, row, label, {
            signal: run.signal,
            owner: run.calls.owner,
            onRequest: (r) => (rid = r),
          }),
          () => (rid === undefined ? Promise.resolve(false) : transferRunning(rid)),
        );
      } catch (e) {
        if (e instanceof DownloadError && e.status === 404) {
          run.checkpoint();
          // The item's own file on disk serves while the backend cannot.
          if (movedIn) return finish(position, reusedEntry({ ...moved, filename: name }, row), name);
          const previous = earlier.get(mediaKey(row.id) ?? '');
          if (lying === 'own' && previous) return finish(position, reusedEntry(previous, row), name);
          if (lying === 'unlisted') await removeUnlisted(run, joinPath(mediaFolder, name));
          return finish(position, skippedEntry(row, kind, name), name);
        }
        throw e;
      }
      const stillEncrypted = row.is_encrypted === true && !needsDecryption(row);
      finish(position, writtenEntry(row, kind, name, saved.size, saved.sha256, stillEncrypted), name);
    } catch (e) {
      run.fail(e);
      throw e;
    }
  });
  return outcome;
}
