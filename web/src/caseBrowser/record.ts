// A case file as the case screens use it, and the paths of its folder and media.
import {
  CASE_DATA_FILE,
  caseFolderName,
  ignoresLetterCase,
  isObject,
  isPortableName,
  joinPath,
  PHOTOS_FOLDER,
  readCaseIndex,
  VIDEOS_FOLDER,
  type CaseRecord,
  type JsonValue,
  type MediaEntry,
} from '../backupFormat';
import { readTextFile } from '../bridge/fs';

export type MediaKind = 'photo' | 'video';

export const caseFolderPath = (backupFolder: string, record: Pick<CaseRecord, 'folder_name' | 'case_id'>): string =>
  joinPath(backupFolder, caseFolderName(record));

/** The file of a photo or video entry, or null when its name is none a backup run makes. */
export function mediaPath(caseFolder: string, kind: MediaKind, entry: MediaEntry): string | null {
  return isPortableName(entry.filename)
    ? joinPath(caseFolder, kind === 'photo' ? PHOTOS_FOLDER : VIDEOS_FOLDER, entry.filename)
    : null;
}

const mediaList = (v: JsonValue | undefined): MediaEntry[] =>
  Array.isArray(v) ? (v.filter(isObject) as unknown as MediaEntry[]) : [];

/**
 * A parsed case file, or null when it is no usable case record: not an object,
 * no case id, or a folder name that no backup run makes (one that could lead
 * outside the backup folder among them).
 * Media lists that are missing or malformed count as empty.
 */
export function toCaseRecord(json: unknown): CaseRecord | null {
  if (!isObject(json)) return null;
  const { case_id: id, folder_name: folder } = json;
  if (typeof id !== 'string' && typeof id !== 'number') return null;
  if (folder !== undefined && folder !== null && typeof folder !== 'string') return null;
  const record = { ...json, photos: mediaList(json.photos), videos: mediaList(json.videos) } as unknown as CaseRecord;
  if (folder === null) delete record.folder_name;
  return isPortableName(caseFolderName(record)) ? record : null;
}

/** Reads and checks one case file; null when it cannot be read, parsed or used. */
export async function readCaseFile(path: string): Promise<CaseRecord | null> {
  try {
    return toCaseRecord(JSON.parse(await readTextFile(path)));
  } catch {
    return null;
  }
}

/**
 * The case's file as a backup run left it, with the folder it was read from.
 * A run moves a case's folder when its date or first procedure changed; the
 * case index names the folder it is in now, or, while a move is under way,
 * also the folder it is moving from.
 */
export async function rereadCase(
  backupFolder: string,
  record: Pick<CaseRecord, 'folder_name' | 'case_id'>,
): Promise<{ record: CaseRecord; folderName: string } | null> {
  const index = await readCaseIndex(backupFolder, await ignoresLetterCase(backupFolder));
  const placed = index.get(String(record.case_id));
  const candidates = placed ? [placed.folder, placed.moving_from] : [caseFolderName(record)];
  for (const folderName of candidates) {
    if (folderName === undefined) continue;
    const fresh = await readCaseFile(joinPath(backupFolder, folderName, CASE_DATA_FILE));
    if (fresh) return { record: fresh, folderName };
  }
  return null;
}
