// Reading the backup folder's own files back. A missing, unreadable or
// malformed file reads as empty; nothing here fails.
import type { CallScope } from '../bridge';
import { NoAnswerError } from '../bridge/bound';
import { exists, readTextFile } from '../bridge/fs';
import { CASE_DATA_FILE, CASE_INDEX_FILE, HOSPITALS_SUMMARY_FILE, OLD_LAYOUT_PREFIX } from './files';
import { isObject, nameKey } from './naming';
import { isPlainSegment, joinPath } from './paths';
import type { CaseIndexEntry, CaseRecord, JsonObject, JsonValue, MediaEntry } from './types';

/** The file's JSON; undefined when it is missing, unreadable or not JSON. A scope's bound or stop rejects. */
async function readJson(path: string, scope?: CallScope): Promise<unknown> {
  const text = await readTextOrNull(path, scope);
  return text === null ? undefined : parsedJson(text);
}

function parsedJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** A file's text, or null when it cannot be read; a wait that its scope ends rejects. */
async function readTextOrNull(path: string, scope?: CallScope): Promise<string | null> {
  return readTextFile(path, scope).catch((e: unknown) => {
    if (scope?.signal.aborted || e instanceof NoAnswerError) throw e;
    return null;
  });
}

/**
 * Whether the backup folder's file system ignores letter case: the summary
 * every run writes first is found under its upper-case name. A failed test
 * counts as "no".
 */
export async function ignoresLetterCase(backupFolder: string, scope?: CallScope): Promise<boolean> {
  return exists(joinPath(backupFolder, HOSPITALS_SUMMARY_FILE.toUpperCase()), scope).catch((e: unknown) => {
    if (scope?.signal.aborted || e instanceof NoAnswerError) throw e;
    return false;
  });
}

/**
 * "case_index.json" in its stored order. A member whose folder is not one plain
 * name, or names a folder an earlier member holds (under the folder's
 * letter-case rule), is dropped; a "moving_from" that is not one plain name,
 * or names a folder that any member holds or moves from, is left out.
 */
export async function readCaseIndex(
  backupFolder: string,
  ignoreCase: boolean,
  scope?: CallScope,
): Promise<Map<string, CaseIndexEntry>> {
  return caseIndexOf(await readTextOrNull(joinPath(backupFolder, CASE_INDEX_FILE), scope), ignoreCase);
}

/** The index that "case_index.json" holds as `text` (null: no text), as `readCaseIndex` reads it. */
export function caseIndexOf(text: string | null, ignoreCase: boolean): Map<string, CaseIndexEntry> {
  const index = new Map<string, CaseIndexEntry>();
  const parsed = text === null ? undefined : parsedJson(text);
  if (!isObject(parsed)) return index;
  const key = (name: string) => nameKey(name, ignoreCase);
  const held = new Set<string>();
  const movingFrom = new Map<string, unknown>();
  for (const [caseId, member] of Object.entries(parsed)) {
    if (!isObject(member) || !isPlainSegment(member.folder) || typeof member.base !== 'string') continue;
    if (held.has(key(member.folder))) continue;
    held.add(key(member.folder));
    index.set(caseId, { folder: member.folder, base: member.base });
    movingFrom.set(caseId, member.moving_from);
  }
  for (const [caseId, from] of movingFrom) {
    if (!isPlainSegment(from) || held.has(key(from))) continue;
    held.add(key(from));
    index.get(caseId)!.moving_from = from;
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
  /** The record is there but could not be read (a read error): what it names is not known. */
  unreadable?: boolean;
}

const UNREADABLE = Symbol('unreadable');

export async function readEarlierRecord(caseFolder: string, scope?: CallScope): Promise<EarlierRecord> {
  const path = joinPath(caseFolder, CASE_DATA_FILE);
  const text = await readTextFile(path, scope).catch(async (e: unknown) => {
    if (scope?.signal.aborted || e instanceof NoAnswerError) throw e;
    // A failed test counts as "there": its files are not taken for strangers.
    return (await exists(path, scope).catch(() => true)) ? UNREADABLE : null;
  });
  if (text === UNREADABLE) return { text: null, record: null, unreadable: true };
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
