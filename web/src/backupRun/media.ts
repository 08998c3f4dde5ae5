// One case's photos or videos: reuse what is on disk, else sign, download,
// decrypt and write; afterwards remove files no entry names.
import {
  PHOTOS_FOLDER,
  VIDEOS_FOLDER,
  joinPath,
  mediaKey,
  photoFileName,
  reusedEntry,
  skippedEntry,
  videoFileName,
  writtenEntry,
  type JsonObject,
  type MediaEntry,
  type MediaKind,
} from '../backupFormat';
import { remove } from '../bridge/fs';
import {
  DownloadError,
  callEdgeFunction,
  decryptMedia,
  downloadSigned,
  needsDecryption,
  sha256Hex,
  signedUrlOf,
  writeBinaryFile,
  type BackendAccess,
} from '../mediaAccess';
import { runPool } from './pool';

/** What a media pool needs of its run. */
export interface MediaRun {
  readonly access: BackendAccess;
  readonly dataKey: CryptoKey | null;
  readonly signal: AbortSignal;
  completed: number;
  stopRequested(): boolean;
  checkpoint(): void;
  fail(): void;
  reportMedia(currentItem: string): void;
}

const KINDS = {
  photo: { folder: PHOTOS_FOLDER, signFunction: 'r2-photo-sign-download' },
  video: { folder: VIDEOS_FOLDER, signFunction: 'r2-sign-download' },
} as const;

/**
 * Whether an earlier entry and its file can serve again: it was not skipped,
 * has the name this run gives the item, its file is present, and it does not
 * hold still-encrypted bytes of an object that can now be decrypted.
 */
export function canReuseEntry(
  earlier: MediaEntry | undefined,
  name: string,
  filePresent: boolean,
  row: JsonObject,
): earlier is MediaEntry {
  if (!earlier || earlier.skipped === true || earlier.filename !== name || !filePresent) return false;
  return !(earlier.encrypted === true && needsDecryption(row));
}

export interface MediaOutcome {
  /** Entries in position order, positions without an entry left out. */
  entries(): MediaEntry[];
  sizeTotal: number;
  /** Removes every file of the folder that no entry names. */
  prune(): Promise<void>;
}

/** `present`: the names in the media folder when the case began. */
export async function backupMediaList(
  run: MediaRun,
  kind: MediaKind,
  rows: JsonObject[],
  caseFolder: string,
  earlier: Map<string, MediaEntry>,
  present: Set<string>,
): Promise<MediaOutcome> {
  const { folder, signFunction } = KINDS[kind];
  const mediaFolder = joinPath(caseFolder, folder);
  const byPosition: (MediaEntry | undefined)[] = new Array(rows.length);
  const outcome: MediaOutcome = {
    entries: () => byPosition.filter((e): e is MediaEntry => e !== undefined),
    sizeTotal: 0,
    async prune() {
      const keep = new Set(outcome.entries().map((e) => e.filename));
      for (const name of present) {
        if (!keep.has(name)) await remove(joinPath(mediaFolder, name), { recursive: true }).catch(() => undefined);
      }
    },
  };

  const finish = (position: number, entry: MediaEntry | undefined, size: number, name: string) => {
    byPosition[position] = entry;
    outcome.sizeTotal += size;
    run.completed += 1;
    run.reportMedia(name);
  };

  await runPool(rows, async (row, position) => {
    if (run.stopRequested()) return;
    const name = kind === 'photo' ? photoFileName(position + 1) : videoFileName(position + 1, row.file_name);
    if (typeof row.file_path !== 'string' || row.file_path === '') return finish(position, undefined, 0, name);
    run.reportMedia(name);

    const previous = earlier.get(mediaKey(row.id) ?? '');
    if (canReuseEntry(previous, name, present.has(name), row)) {
      const size = typeof previous.file_size === 'number' ? previous.file_size : 0;
      return finish(position, reusedEntry(previous, row), size, name);
    }

    const label = `${kind} ${String(row.id)}`;
    try {
      run.checkpoint();
      const answer = await callEdgeFunction(run.access, signFunction, { stored_path: row.file_path }, `sign ${label}`);
      run.checkpoint();
      let downloaded: Uint8Array<ArrayBuffer>;
      try {
        downloaded = await downloadSigned(signedUrlOf(answer, label), label, run.signal);
      } catch (e) {
        if (e instanceof DownloadError && e.status === 404) {
          run.checkpoint();
          return finish(position, skippedEntry(row, kind, name), 0, name);
        }
        throw e;
      }
      const plain = await decryptMedia(downloaded, run.dataKey, row, label);
      const hash = await sha256Hex(plain);
      run.checkpoint();
      await writeBinaryFile(joinPath(mediaFolder, name), plain);
      present.add(name);
      const stillEncrypted = row.is_encrypted === true && !needsDecryption(row);
      finish(position, writtenEntry(row, kind, name, plain.length, hash, stillEncrypted), plain.length, name);
    } catch (e) {
      run.fail();
      throw e;
    }
  });
  return outcome;
}
