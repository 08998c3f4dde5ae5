// Names of case folders and media files.
import { TEMPORARY_NAME_EXTRA } from './temporaryName';
import type { JsonObject, JsonValue } from './types';

const SEGMENT_LIMIT = 40;
/** Longest file name (in UTF-8 bytes) the common file systems accept. */
const NAME_LIMIT = 255;
/** Room kept in a folder base for the "_" + number that makes it unique. */
const SUFFIX_ROOM = 12;
const UNKNOWN_DATE = 'Unknown';

export function sanitizeSegment(text: string): string {
  return text
    .replace(/[^A-Za-z0-9]+/g, '_')
    .slice(0, SEGMENT_LIMIT)
    .replace(/^_/, '')
    .replace(/_$/, '');
}

function firstProcedureName(caseRow: JsonObject): JsonValue | undefined {
  const links = caseRow.case_procedures;
  if (!Array.isArray(links) || links.length === 0) return undefined;
  const link = links[0];
  if (!isObject(link) || !isObject(link.procedures)) return undefined;
  return link.procedures.name;
}

/** Whether ext4, exFAT, FAT32 or NTFS refuse the character in a name: the reserved ones and the controls. */
const isRefused = (c: string): boolean => c.charCodeAt(0) < 0x20 || '\\/:*?"<>|'.includes(c);

/**
 * A name that every common file system (ext4, exFAT, FAT32, NTFS, the
 * case-insensitive macOS ones) accepts as one entry of a folder: no refused
 * character, no trailing dot or space, at most 255 bytes. Every name the run
 * makes is one; the readers accept no other.
 */
export function isPortableName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    name !== '' &&
    ![...name].some(isRefused) &&
    !/[. ]$/.test(name) &&
    utf8Length(name) <= NAME_LIMIT
  );
}

/** A portable file name that also leaves room for the host's temporary name beside it. */
export function isWritableFileName(name: string): boolean {
  return isPortableName(name) && utf8Length(name) + TEMPORARY_NAME_EXTRA <= NAME_LIMIT;
}

/**
 * The case's date, every refused character ("/" among them) replaced by "_";
 * "Unknown" when it is absent or too long to leave room for a suffix.
 */
function datePart(date: JsonValue | undefined, procedurePart: string): string {
  if (date === null || date === undefined) return UNKNOWN_DATE;
  const part = [...String(date)].map((c) => (isRefused(c) ? '_' : c)).join('');
  return utf8Length(`${part}_${procedurePart}`) + SUFFIX_ROOM <= NAME_LIMIT ? part : UNKNOWN_DATE;
}

export function caseFolderBase(caseRow: JsonObject): string {
  const name = firstProcedureName(caseRow);
  const procedurePart = name === null || name === undefined ? 'No_Procedure' : sanitizeSegment(String(name));
  return `${datePart(caseRow.case_date, procedurePart)}_${procedurePart}`;
}

/**
 * What identifies a name in a folder: its composed form (NFC; some file
 * systems list names decomposed), in lower case where the file system ignores case.
 */
export function nameKey(name: string, ignoreCase: boolean): string {
  const composed = name.normalize('NFC');
  return ignoreCase ? composed.toLowerCase() : composed;
}

const group = (name: string) => name.normalize('NFC').toLowerCase();

/**
 * The names of one folder's entries. On a file system that ignores letter case,
 * names that differ only in case are the same name.
 */
export class NameSet {
  /** By lower case: the names held, each as `nameKey` gives it. */
  private readonly groups = new Map<string, Set<string>>();
  constructor(private readonly ignoreCase: boolean) {}
  private key(name: string): string {
    return nameKey(name, this.ignoreCase);
  }
  has(name: string): boolean {
    return this.groups.get(group(name))?.has(this.key(name)) ?? false;
  }
  /** Whether a name held differs from `name` at most in letter case. */
  hasAnyCase(name: string): boolean {
    return this.groups.has(group(name));
  }
  add(name: string): void {
    const names = this.groups.get(group(name)) ?? new Set<string>();
    names.add(this.key(name));
    this.groups.set(group(name), names);
  }
  delete(name: string): void {
    const names = this.groups.get(group(name));
    names?.delete(this.key(name));
    if (names?.size === 0) this.groups.delete(group(name));
  }
}

/**
 * The base, or the base with the first free "_N". A name that differs from one
 * in use only in letter case counts as in use on every file system, so the
 * folder can later be copied to one that ignores case.
 */
export function uniqueFolderName(base: string, inUse: NameSet): string {
  if (!inUse.hasAnyCase(base)) return base;
  for (let n = 2; ; n++) {
    const candidate = `${base}_${n}`;
    if (!inUse.hasAnyCase(candidate)) return candidate;
  }
}

function numbered(position: number): string {
  return String(position).padStart(3, '0');
}

export function photoFileName(position: number): string {
  return `photo_${numbered(position)}.jpg`;
}

/** The text after the last "." of the row's file name, the whole name without one; null without a name. */
function videoExtension(fileName: JsonValue | undefined): string | null {
  if (typeof fileName !== 'string') return null;
  const dot = fileName.lastIndexOf('.');
  return dot < 0 ? fileName : fileName.slice(dot + 1);
}

/** "video_" + position + "." + the row's extension; "mp4" when that would not make a writable name. */
export function videoFileName(position: number, fileName: JsonValue | undefined): string {
  const stem = `video_${numbered(position)}.`;
  const ext = videoExtension(fileName);
  return ext !== null && isWritableFileName(stem + ext) ? stem + ext : `${stem}mp4`;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
