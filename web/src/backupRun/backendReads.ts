// Reads of the backend's tables, paged in a stable order (by id).
import type { Backend } from '../backend';
import type { JsonObject } from '../backupFormat';
import { boundedRequest, type CallScope } from '../bridge/bound';
import { errorText } from '../errorText';

/** Rows per page of the case query. */
export const CASES_PAGE_SIZE = 100;
/** Rows per page of the other table reads. */
export const TABLE_PAGE_SIZE = 1000;

export const CASE_SELECT = [
  '*',
  'patients(full_name, sex)',
  'hospitals(name)',
  'anesthesia_types(name)',
  'case_diagnoses(diagnoses(name))',
  'case_procedures(procedures(name))',
  'case_body_parts(body_parts(name))',
  'case_photos(*)',
  'case_videos(*)',
  'case_adjustments(id, adjustment_amount, reason, created_at)',
].join(',');

function idOf(row: JsonObject | undefined): string | number | null {
  const id = row?.id;
  return typeof id === 'string' || typeof id === 'number' ? id : null;
}

/** Where a page starts: after a row count, or after the last id read. */
type PageStart = { offset: number } | { afterId: string | number | null };

async function readPage(
  client: Backend,
  table: string,
  columns: string,
  start: PageStart,
  size: number,
  scope?: CallScope,
): Promise<JsonObject[]> {
  const { data, error } = await boundedRequest(scope, `reading the table ${table}`, (signal) => {
    let query = client.from(table).select(columns).order('id', { ascending: true });
    if ('offset' in start) query = query.range(start.offset, start.offset + size - 1);
    else {
      if (start.afterId !== null) query = query.gt('id', start.afterId);
      query = query.limit(size);
    }
    return signal ? query.abortSignal(signal) : query;
  });
  if (error) throw new Error(`${table} fetch: ${errorText(error)}`);
  return (data ?? []) as unknown as JsonObject[];
}

/**
 * Every row of a table. Reading goes on until a page comes back empty, so a
 * server cap on rows per answer cuts nothing off.
 */
export async function readTable(
  client: Backend,
  table: string,
  columns: string,
  beforeRequest: () => void = () => {},
  scope?: CallScope,
): Promise<JsonObject[]> {
  const rows: JsonObject[] = [];
  for (;;) {
    beforeRequest();
    const page = await readPage(client, table, columns, { offset: rows.length }, TABLE_PAGE_SIZE, scope);
    if (page.length === 0) return rows;
    rows.push(...page);
  }
}

/**
 * Every case with its linked rows, paged by the last id read ("id" above it,
 * in id order), so a case removed meanwhile makes no other one skipped.
 * Reading goes on until a page comes back empty: a server cap on rows per
 * answer below CASES_PAGE_SIZE cuts nothing off.
 */
export async function readCases(
  client: Backend,
  beforeRequest: () => void = () => {},
  scope?: CallScope,
): Promise<JsonObject[]> {
  const rows: JsonObject[] = [];
  for (;;) {
    beforeRequest();
    const page = await readPage(client, 'cases', CASE_SELECT, { afterId: idOf(rows.at(-1)) }, CASES_PAGE_SIZE, scope);
    rows.push(...page);
    // A row without an id leaves nothing to page after.
    if (page.length === 0 || idOf(rows.at(-1)) === null) return rows;
  }
}
