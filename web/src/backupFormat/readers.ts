// Reading the backup folder's own files back. A missing, unreadable or
// malformed file reads as empty; nothing here fails.
import { exists, readTextFile } from '../bridge/fs';
import { CASE_DATA_FILE, CASE_INDEX_FILE, HOSPITALS_SUMMARY_FILE, OLD_LAYOUT_PREFIX } from './files';
import { isObject, nameKey } from './naming';
import { isPlainSegment, joinPath } from './paths';
import type { CaseIndexEntry, CaseRecord, JsonObject, JsonValue, MediaEntry } from './types';

function parsedJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

async function readJson(path: string): Promise<unknown> {
  const text = await readTextFile(path).catch(() => null);
  return text === null ? undefined : parsedJson(text);
}

/**
 * Whether the backup folder's file system ignores letter case: the summary
 * every run writes first is found under its upper-case name. A failed test
 * counts as "no".
 */
export async function ignoresLetterCase(backupFolder: string): Promise<boolean> {
  return exists(joinPath(backupFolder, HOSPITALS_SUMMARY_FILE.toUpperCase())).catch(() => false);
}

/**
 * "case_index.json" in its stored order. A member whose folder is not one plain
 * name, or names a folder an earlier member holds (under the folder's
 * letter-case rule), is dropped; so is a "moving_from" of that kind.
 */
export async function readCaseIndex(backupFolder: string, ignoreCase: boolean): Promise<Map<string, CaseIndexEntry>> {
  return caseIndexOf(await readTextFile(joinPath(backupFolder, CASE_INDEX_FILE)).catch(() => null), ignoreCase);
}

/** The index that "case_index.json" holds as `text` (null: no text), as `readCaseIndex` reads it. */
export function caseIndexOf(text: string | null, ignoreCase: boolean): Map<string, CaseIndexEntry> {
  const index = new Map<string, CaseIndexEntry>();
  const parsed = text === null ? undefined : parsedJson(text);
  if (!isObject(parsed)) return index;
  const held = new Set<string>();
  const key = (name: string) => nameKey(name, ignoreCase);
  for (const [caseId, member] of Object.entries(parsed)) {
    if (!isObject(member) || !isPlainSegment(member.folder) || typeof member.base !== 'string') continue;
    if (held.has(key(member.folder))) continue;
    held.add(key(member.folder));
    const entry: CaseIndexEntry = { folder: member.folder, base: member.base };
    const from = member.moving_from;
    if (isPlainSegment(from) && !held.has(key(from))) {
      held.add(key(from));
      entry.moving_from = from;
    }
    index.set(caseId, entry);
  }
  return index;
}

/** Key of a media row id or an entry's "file_id". */
export function mediaKey(id: JsonValue | undefined): string | null {
  if (typeof id === 'string') return id;
  if (typeof id === 'number') return String(id);
  return null;
}

export interface PreviousEntries {
  photos: Map<string, MediaEntry>;
  videos: Map<string, MediaEntry>;
}

function entriesById(list: unknown): Map<string, MediaEntry> {
  const byId = new Map<string, MediaEntry>();
  if (!Array.isArray(list)) return byId;
  for (const item of list) {
    const key = isObject(item) ? mediaKey(item.file_id) : null;
    if (key !== null) byId.set(key, item as MediaEntry);
  }
  return byId;
}

/** An earlier "case_data.json": its text (null when unreadable) and its object (null when not one). */
export interface EarlierRecord {
  text: string | null;
  record: JsonObject | null;
}

export async function readEarlierRecord(caseFolder: string): Promise<EarlierRecord> {
  const text = await readTextFile(joinPath(caseFolder, CASE_DATA_FILE)).catch(() => null);
  if (text === null) return { text, record: null };
  try {
    const parsed = JSON.parse(text) as unknown;
    return { text, record: isObject(parsed) ? parsed : null };
  } catch {
    return { text, record: null };
  }
}

export function previousEntriesOf(record: JsonObject | null): PreviousEntries {
  return { photos: entriesById(record?.photos), videos: entriesById(record?.videos) };
}

export async function readPreviousEntries(caseFolder: string): Promise<PreviousEntries> {
  return previousEntriesOf((await readEarlierRecord(caseFolder)).record);
}

/** The record of one case folder, or null when it is missing or not a JSON object. */
export async function readCaseRecord(caseFolder: string): Promise<CaseRecord | null> {
  const parsed = await readJson(joinPath(caseFolder, CASE_DATA_FILE));
  return isObject(parsed) ? (parsed as unknown as CaseRecord) : null;
}

/** The folder of a case record: its "folder_name", or the older layout's name. */
export function caseFolderName(record: Pick<CaseRecord, 'folder_name' | 'case_id'>): string {
  return typeof record.folder_name === 'string' ? record.folder_name : `${OLD_LAYOUT_PREFIX}${String(record.case_id)}`;
}
