// One case's photos or videos: reuse what is on disk and still the entry's
// file, else sign, download, decrypt and write; afterwards remove files no
// entry names. An item's own earlier file under another name moves to its
// new name first, so that it still serves when the backend no longer can.
import {
  NameSet,
  PHOTOS_FOLDER,
  isPortableName,
  VIDEOS_FOLDER,
  joinPath,
  mediaKey,
  nameKey,
  photoFileName,
  reusedEntry,
  skippedEntry,
  videoFileName,
  writtenEntry,
  type JsonObject,
  type JsonValue,
  type MediaEntry,
  type MediaKind,
} from '../backupFormat';
import type { CallScope } from '../bridge';
import { exists, remove, rename, type DirEntry } from '../bridge/fs';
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

/** One media row, its name for its position, and the earlier entry that serves again, if any. */
export interface PlannedItem {
  row: JsonObject;
  name: string;
  reuse: MediaEntry | undefined;
  /** The item's own earlier entry whose file, under another name, moves to `name` before the download. */
  moved?: MediaEntry;
  /** A file of another entry lies under `name`. */
  foreign: boolean;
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
  const items = rows.map((row, position): PlannedItem => {
    const name = kind === 'photo' ? photoFileName(position + 1) : videoFileName(position + 1, row.file_name);
    const previous = earlier.get(mediaKey(row.id) ?? '');
    const own = previous !== undefined && isPortableName(previous.filename) && key(previous.filename) === key(name);
    const foreign = listing.sizes.has(key(name)) && !own;
    if (canReuseEntry(previous, name, listing.sizes.get(key(name)), row, listing.ignoreCase))
      return { row, name, reuse: previous, foreign };
    // The earlier file is still the entry's own, under the name of its earlier position.
    const elsewhere: MediaEntry | undefined = hasFile(row) && !own ? earlier.get(mediaKey(row.id) ?? '') : undefined;
    const shifted =
      isPortableName(elsewhere?.filename) &&
      canReuseEntry(elsewhere, elsewhere.filename, listing.sizes.get(key(elsewhere.filename)), row, listing.ignoreCase);
    return { row, name, reuse: undefined, moved: shifted ? elsewhere : undefined, foreign };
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

/**
 * Moves each item's own earlier file to the item's new name, in an order that
 * never overwrites a file still to move (a file of a cycle steps aside first).
 * Answers the positions whose file is now under their name. A failed rename
 * leaves that item to its download alone.
 */
export async function moveShiftedFiles(
  run: MediaRun,
  mediaFolder: string,
  plan: MediaPlan,
  ignoreCase: boolean,
): Promise<Set<number>> {
  const key = (name: string) => nameKey(name, ignoreCase);
  const path = (name: string) => joinPath(mediaFolder, name);
  const pending = new Map<string, { position: number; from: string; to: string }>();
  plan.items.forEach(({ moved, name }, position) => {
    if (moved && !pending.has(key(moved.filename)))
      pending.set(key(moved.filename), { position, from: moved.filename, to: name });
  });
  const inPlace = new Set<number>();
  const renamed = (from: string, to: string) => {
    run.checkpoint();
    return rename(path(from), path(to), run.calls).then(() => true, run.unlessEnded(false));
  };
  while (pending.size > 0) {
    const next = [...pending.values()].find((m) => !pending.has(key(m.to)));
    if (next) {
      pending.delete(key(next.from));
      if (await renamed(next.from, next.to)) inPlace.add(next.position);
      continue;
    }
    const [first] = pending.values();
    const aside = `${first.from}.move`;
    pending.delete(key(first.from));
    if (await renamed(first.from, aside)) pending.set(key(aside), { ...first, from: aside });
  }
  return inPlace;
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

/** Another entry's file must not stay under the name of a skipped entry. */
async function removeForeign(run: MediaRun, path: string): Promise<void> {
  await remove(path, {}, run.calls).catch(async (e: unknown) => {
    run.unlessEnded(undefined)(e);
    if (await exists(path, run.calls).catch(run.unlessEnded(true))) throw e;
  });
}

export interface MediaOutcome {
  /** Entries in position order, positions without an entry left out. */
  entries(): MediaEntry[];
  /** Removes every file of the folder that no entry names. */
  prune(): Promise<void>;
}

export async function backupMediaList(
  run: MediaRun,
  kind: MediaKind,
  plan: MediaPlan,
  caseFolder: string,
  listing: FolderListing,
  inPlace: Set<number>,
): Promise<MediaOutcome> {
  const { folder, signFunction } = KINDS[kind];
  const mediaFolder = joinPath(caseFolder, folder);
  const byPosition: (MediaEntry | undefined)[] = new Array<MediaEntry | undefined>(plan.items.length);
  const outcome: MediaOutcome = {
    entries: () => byPosition.filter((e): e is MediaEntry => e !== undefined),
    async prune() {
      const keep = new NameSet(listing.ignoreCase);
      for (const e of outcome.entries()) keep.add(e.filename);
      for (const name of listing.names) {
        if (keep.has(name)) continue;
        // A run that has ended removes nothing more.
        run.checkpoint();
        await remove(joinPath(mediaFolder, name), { recursive: true }, run.watchedCalls).catch(
          run.unlessEnded(undefined),
        );
      }
    },
  };

  const finish = (position: number, entry: MediaEntry | undefined, name: string) => {
    byPosition[position] = entry;
    run.completed += 1;
    run.reportMedia(name);
  };

  await runPool(plan.items, async ({ row, name, reuse, moved, foreign }, position) => {
    if (run.stopRequested()) return;
    if (!hasFile(row)) return finish(position, undefined, name);
    run.reportMedia(name);
    if (reuse) return finish(position, reusedEntry(reuse, row), name);

    const label = `${kind} ${String(row.id)}`;
    const watch = watchItem(`${label} (${name})`, run.noProgressMs);
    try {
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
          if (moved && inPlace.has(position)) {
            return finish(position, reusedEntry({ ...moved, filename: name }, row), name);
          }
          if (foreign) await removeForeign(run, joinPath(mediaFolder, name));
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
