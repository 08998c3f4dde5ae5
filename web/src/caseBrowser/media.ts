// The case viewer's items: photos, then videos, and moving between them.
import type { CaseRecord, JsonValue, MediaEntry } from '../backupFormat';
import { convertFileSrc } from '../bridge';
import { namesOf } from '../caseEditor';
import { caseFolderPath, mediaPath, type MediaKind } from './record';

export interface MediaItem {
  kind: MediaKind;
  /** Local-file URL of the file; empty when the entry names no usable file. */
  src: string;
  fileId: string;
  tags: string[];
}

export const CAROUSEL_HEIGHT = 475;

/** The tag map's key of an entry's `file_id` (a row id, text or number). */
export const fileIdOf = (v: JsonValue | undefined): string => (v === undefined || v === null ? '' : String(v));

function itemOf(caseFolder: string, kind: MediaKind, entry: MediaEntry): MediaItem {
  const path = mediaPath(caseFolder, kind, entry);
  return {
    kind,
    src: path === null ? '' : convertFileSrc(path, kind === 'photo' ? 'image' : 'video'),
    fileId: fileIdOf(entry.file_id),
    tags: namesOf(entry.tags),
  };
}

/** Every photo entry in order, then every video entry, skipped ones included. */
export function mediaItems(
  backupFolder: string,
  record: Pick<CaseRecord, 'photos' | 'videos' | 'folder_name' | 'case_id'>,
): MediaItem[] {
  const folder = caseFolderPath(backupFolder, record);
  return [
    ...record.photos.map((e) => itemOf(folder, 'photo', e)),
    ...record.videos.map((e) => itemOf(folder, 'video', e)),
  ];
}

/** The cover of a card: its first photo, or null. */
export function coverSrc(backupFolder: string, record: CaseRecord): string | null {
  const first = record.photos[0];
  if (!first) return null;
  const path = mediaPath(caseFolderPath(backupFolder, record), 'photo', first);
  return path === null ? '' : convertFileSrc(path, 'image');
}

export const tagMapOf = (items: readonly MediaItem[]): Map<string, string[]> =>
  new Map(items.map((item) => [item.fileId, item.tags]));

/** Previous and next wrap around; with no current item either selects the first. */
export function stepIndex(current: number | null, count: number, step: 1 | -1): number | null {
  if (count === 0) return null;
  if (current === null) return 0;
  return (current + step + count) % count;
}

/** The current item after the items changed: the same index while it exists, else the last, or none. */
export function keepIndex(current: number | null, count: number): number | null {
  if (count === 0) return null;
  if (current === null) return 0;
  return Math.min(current, count - 1);
}
