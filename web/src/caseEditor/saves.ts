// The field table's writes to the hosted backend. Each answers the value to
// show on success or the message to show under the field; none throws.
import type { Backend } from '../backend';
import { excerpt } from '../errorText';
import { taxonomyTables } from './rules';
import type { ChipListKey } from './values';

export type RowId = string | number;

export type SaveResult<T> = { ok: true; value: T } | { ok: false; message: string };

/** The case being edited and who edits it. */
export interface CaseTarget {
  backend: Backend;
  caseId: RowId;
  /** The signed-in user's id: the `surgeon_id` of the user's own lists. */
  userId: string;
}

export type SuggestionSource = ChipListKey | 'hospitals' | 'anesthesia_types';

/** A backend error's message, or its text form when it has none, as an excerpt. */
export function messageOf(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const m = error.message;
    if (typeof m === 'string' && m !== '') return excerpt(m);
  }
  if (error instanceof Error) return excerpt(String(error));
  return excerpt(typeof error === 'string' ? error : JSON.stringify(error));
}

const isRowId = (v: unknown): v is RowId => typeof v === 'string' || typeof v === 'number';
const sameId = (a: RowId, b: RowId) => String(a) === String(b);
const includesId = (list: readonly RowId[], id: RowId) => list.some((x) => sameId(x, id));
const uniqueIds = (list: readonly RowId[]) => list.filter((id, i) => list.findIndex((x) => sameId(x, id)) === i);

/** Runs one request, turning both an error answer and a throw into a message. */
async function request<T>(run: () => PromiseLike<{ data: T; error: unknown }>): Promise<SaveResult<T>> {
  try {
    const { data, error } = await run();
    return error ? { ok: false, message: messageOf(error) } : { ok: true, value: data };
  } catch (e) {
    return { ok: false, message: messageOf(e) };
  }
}

/**
 * The id of the row named `name` in `table`, created when there is none.
 * A failed lookup stops here: inserting after it could duplicate a row that exists.
 * When several rows share the name, the first one serves.
 */
async function resolveNamedRow(
  backend: Backend,
  table: string,
  name: string,
  surgeonId: string | null,
): Promise<SaveResult<RowId>> {
  const found = await request(() => {
    let q = backend.from(table).select('id').eq('name', name);
    if (surgeonId !== null) q = q.eq('surgeon_id', surgeonId);
    return q.limit(1).maybeSingle().retry(false);
  });
  if (!found.ok) return found;
  const existing = (found.value as { id?: unknown } | null)?.id;
  if (isRowId(existing)) return { ok: true, value: existing };

  const row: Record<string, string> = surgeonId === null ? { name } : { name, surgeon_id: surgeonId };
  const inserted = await request(() => backend.from(table).insert(row).select('id').single());
  if (!inserted.ok) return inserted;
  const id = (inserted.value as { id?: unknown } | null)?.id;
  return isRowId(id) ? { ok: true, value: id } : { ok: false, message: `${table} insert: no id in the answer` };
}

async function updateCase(t: CaseTarget, values: Record<string, unknown>): Promise<SaveResult<null>> {
  const r = await request(() => t.backend.from('cases').update(values).eq('id', t.caseId));
  return r.ok ? { ok: true, value: null } : r;
}

export async function saveField<V extends string | number | null>(
  t: CaseTarget,
  column: string,
  value: V,
): Promise<SaveResult<V>> {
  const r = await updateCase(t, { [column]: value });
  return r.ok ? { ok: true, value } : r;
}

async function saveLinkedName(
  t: CaseTarget,
  table: string,
  column: string,
  name: string,
  surgeonId: string | null,
): Promise<SaveResult<string | null>> {
  if (name === '') {
    const r = await updateCase(t, { [column]: null });
    return r.ok ? { ok: true, value: null } : r;
  }
  const id = await resolveNamedRow(t.backend, table, name, surgeonId);
  if (!id.ok) return id;
  const r = await updateCase(t, { [column]: id.value });
  return r.ok ? { ok: true, value: name } : r;
}

/** Links the case to the user's hospital of that name (created when missing); empty unlinks it. */
export const saveHospital = (t: CaseTarget, name: string) =>
  saveLinkedName(t, 'hospitals', 'hospital_id', name, t.userId);

/** Anaesthesia types are shared by all users: no user filter, no user id. */
export const saveAnaesthesia = (t: CaseTarget, name: string) =>
  saveLinkedName(t, 'anesthesia_types', 'anesthesia_id', name, null);

export async function saveSex(t: CaseTarget, patientId: RowId, value: string): Promise<SaveResult<string>> {
  const r = await request(() => t.backend.from('patients').update({ sex: value }).eq('id', patientId));
  return r.ok ? { ok: true, value } : r;
}

/**
 * Makes the case's links of one list name exactly `names`. New links are
 * inserted before stale ones are deleted, so a failure part-way never leaves
 * the case without the links it had.
 */
export async function saveChipList(
  t: CaseTarget,
  key: ChipListKey,
  names: readonly string[],
): Promise<SaveResult<string[]>> {
  const { junctionTable, fkCol, taxTable } = taxonomyTables[key];
  const resolved: RowId[] = [];
  for (const name of names) {
    const id = await resolveNamedRow(t.backend, taxTable, name, t.userId);
    if (!id.ok) return id;
    resolved.push(id.value);
  }
  const ids = uniqueIds(resolved);

  const linked = await request(() => t.backend.from(junctionTable).select(fkCol).eq('case_id', t.caseId).retry(false));
  if (!linked.ok) return linked;
  const current = uniqueIds(
    ((linked.value ?? []) as unknown as Record<string, unknown>[]).map((row) => row[fkCol]).filter(isRowId),
  );

  const missing = ids.filter((id) => !includesId(current, id));
  if (missing.length > 0) {
    const rows = missing.map((id) => ({ case_id: t.caseId, [fkCol]: id }));
    const r = await request(() => t.backend.from(junctionTable).insert(rows));
    if (!r.ok) return r;
  }

  const stale = current.filter((id) => !includesId(ids, id));
  if (stale.length > 0) {
    const r = await request(() => t.backend.from(junctionTable).delete().eq('case_id', t.caseId).in(fkCol, stale));
    if (!r.ok) return r;
  }
  return { ok: true, value: [...names] };
}

/** Names to suggest for a list, ordered by name; a failed load gives none. */
export async function loadSuggestions(
  t: Pick<CaseTarget, 'backend' | 'userId'>,
  source: SuggestionSource,
): Promise<string[]> {
  const table = source === 'hospitals' || source === 'anesthesia_types' ? source : taxonomyTables[source].taxTable;
  const r = await request(() => {
    let q = t.backend.from(table).select('name');
    if (source !== 'anesthesia_types') q = q.eq('surgeon_id', t.userId);
    return q.order('name').retry(false);
  });
  if (!r.ok || !Array.isArray(r.value)) return [];
  return (r.value as { name?: unknown }[]).map((row) => row.name).filter((n): n is string => typeof n === 'string');
}
