// The gallery's list: every readable case file of the backup folder, newest first.
import { CASE_DATA_FILE, joinPath, type CaseRecord } from '../backupFormat';
import { readDir } from '../bridge/fs';
import { textOf } from '../caseEditor';
import { readCaseFile } from './record';

/** Case files read at the same time; the list keeps the folder's listing order all the same. */
export const READ_CONCURRENCY = 32;

async function mapInOrder<T, R>(items: readonly T[], limit: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

/** Newest `case_date` first, compared as text; equal and missing dates keep their order, undated cases last. */
export function sortByCaseDate(records: readonly CaseRecord[]): CaseRecord[] {
  return records
    .map((record, index) => ({ record, index, date: textOf(record.case_date) }))
    .sort((a, b) => {
      if (a.date !== b.date) {
        if (a.date === null) return 1;
        if (b.date === null) return -1;
        return a.date < b.date ? 1 : -1;
      }
      return a.index - b.index;
    })
    .map((x) => x.record);
}

/**
 * The cases of the backup folder, sorted; null when the folder cannot be listed.
 * A case file that cannot be read or is no case record is left out.
 */
export async function loadGallery(backupFolder: string): Promise<CaseRecord[] | null> {
  let entries;
  try {
    entries = await readDir(backupFolder);
  } catch {
    return null;
  }
  // The summary files at the top are no case folders.
  const names = entries.filter((e) => e.name && !e.isFile).map((e) => e.name);
  // A case's media are in the folder its record is in, whatever folder the record names (a run cut
  // off between a folder's move and the record's rewrite leaves the earlier name in it).
  const records = await mapInOrder(names, READ_CONCURRENCY, async (name): Promise<CaseRecord | null> => {
    const record = await readCaseFile(joinPath(backupFolder, name, CASE_DATA_FILE));
    return record && { ...record, folder_name: name };
  });
  return sortByCaseDate(records.filter((r): r is CaseRecord => r !== null));
}

const lowerText = (v: unknown): string | null => (typeof v === 'string' ? v.toLowerCase() : null);

/** Whether a case matches the search text: name, hospital, a diagnosis or procedure, or its date. */
export function caseMatches(record: CaseRecord, search: string): boolean {
  const trimmed = search.trim();
  if (trimmed === '') return true;
  const query = trimmed.toLowerCase();
  const names = [record.patient_name, record.hospital_name, ...listOf(record.diagnoses), ...listOf(record.procedures)];
  if (names.some((n) => lowerText(n)?.includes(query))) return true;
  const date = textOf(record.case_date);
  return date !== null && date.includes(query);
}

const listOf = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** The count after the title: shown cases, and the total when the search hides some. */
export const galleryCount = (shown: number, total: number): string =>
  shown === total ? `(${total})` : `(${shown}/${total})`;
