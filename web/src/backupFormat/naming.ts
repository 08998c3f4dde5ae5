// Names of case folders and media files.
import type { JsonObject, JsonValue } from './types';

const SEGMENT_LIMIT = 40;
/** Longest file name (in UTF-8 bytes) the common file systems accept. */
const NAME_LIMIT = 255;
/** The host writes a file as "." + name + ".tmp-" + 16 hex digits, then renames it. */
const TEMPORARY_NAME_EXTRA = '.'.length + '.tmp-'.length + 16;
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

/**
 * The case's date, "/" replaced; "Unknown" when it is absent or cannot make a
 * folder name (a NUL or "\\" in it, or too long to leave room for a suffix).
 */
function datePart(date: JsonValue | undefined, procedurePart: string): string {
  if (date === null || date === undefined) return UNKNOWN_DATE;
  const part = String(date).replaceAll('/', '_');
  const fits = utf8Length(`${part}_${procedurePart}`) + SUFFIX_ROOM <= NAME_LIMIT;
  return fits && !/[\\\0]/.test(part) ? part : UNKNOWN_DATE;
}

export function caseFolderBase(caseRow: JsonObject): string {
  const name = firstProcedureName(caseRow);
  const procedurePart = name === null || name === undefined ? 'No_Procedure' : sanitizeSegment(String(name));
  return `${datePart(caseRow.case_date, procedurePart)}_${procedurePart}`;
}

/** What identifies a name in a folder: itself, or its lower case where the file system ignores case. */
export function nameKey(name: string, ignoreCase: boolean): string {
  return ignoreCase ? name.toLowerCase() : name;
}

/**
 * The names of one folder's entries. On a file system that ignores letter case,
 * names that differ only in case are the same name.
 */
export class NameSet {
  private readonly keys = new Set<string>();
  constructor(private readonly ignoreCase: boolean) {}
  private key(name: string): string {
    return nameKey(name, this.ignoreCase);
  }
  has(name: string): boolean {
    return this.keys.has(this.key(name));
  }
  add(name: string): void {
    this.keys.add(this.key(name));
  }
  delete(name: string): void {
    this.keys.delete(this.key(name));
  }
}

export function uniqueFolderName(base: string, inUse: NameSet): string {
  if (!inUse.has(base)) return base;
  for (let n = 2; ; n++) {
    const candidate = `${base}_${n}`;
    if (!inUse.has(candidate)) return candidate;
  }
}

function numbered(position: number): string {
  return String(position).padStart(3, '0');
}

export function photoFileName(position: number): string {
  return `photo_${numbered(position)}.jpg`;
}

/** The text after the last "." of the row's file name; null when none can serve. */
export function videoExtension(fileName: JsonValue | undefined): string | null {
  if (typeof fileName !== 'string') return null;
  const dot = fileName.lastIndexOf('.');
  const ext = dot < 0 ? fileName : fileName.slice(dot + 1);
  return /[/\0]/.test(ext) ? null : ext;
}

export function videoFileName(position: number, fileName: JsonValue | undefined): string {
  const stem = `video_${numbered(position)}.`;
  const ext = videoExtension(fileName);
  if (ext === null || utf8Length(stem + ext) + TEMPORARY_NAME_EXTRA > NAME_LIMIT) return `${stem}mp4`;
  return stem + ext;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
