// Reads of the backend's tables, paged in a stable order (by id).
import type { Backend } from '../backend';
import type { JsonObject } from '../backupFormat';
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

async function readPage(
  client: Backend,
  table: string,
  columns: string,
  offset: number,
  size: number,
): Promise<JsonObject[]> {
  const { data, error } = await client
    .from(table)
    .select(columns)
    .order('id', { ascending: true })
    .range(offset, offset + size - 1);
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
): Promise<JsonObject[]> {
  const rows: JsonObject[] = [];
  for (;;) {
    beforeRequest();
    const page = await readPage(client, table, columns, rows.length, TABLE_PAGE_SIZE);
    if (page.length === 0) return rows;
    rows.push(...page);
  }
}

/** Every case with its linked rows; a page short of CASES_PAGE_SIZE is the last. */
export async function readCases(client: Backend, beforeRequest: () => void = () => {}): Promise<JsonObject[]> {
  const rows: JsonObject[] = [];
  for (;;) {
    beforeRequest();
    const page = await readPage(client, 'cases', CASE_SELECT, rows.length, CASES_PAGE_SIZE);
    rows.push(...page);
    if (page.length < CASES_PAGE_SIZE) return rows;
  }
}
