// The steps of a history that change the stand-in backend: rows of the
// signed-in surgeon's cases, and faults of their objects for the next run.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type { Standin } from '../standin';
import type { Change, MediaTable, StorageFault } from './steps';

type Row = Record<string, unknown>;

export interface HistoryBackend {
  cases(): Row[];
  /** The media rows of the surgeon's listed cases, in storage order. */
  media(table: MediaTable): Row[];
  apply(change: Change): void;
  /** Sets the fault for the next run; answers the object's key, or null when there is no such row. */
  fault(fault: StorageFault): string | null;
  /** The SHA-256 of the plain bytes of every media row met so far, by row id (kept after the row goes). */
  hashes: Map<string, string>;
}

const byId = (a: Row, b: Row) => String(a.id).localeCompare(String(b.id));
const pick = <T>(rows: T[], at: number): T | undefined => (rows.length === 0 ? undefined : rows[at % rows.length]);

const FAULTS: Record<StorageFault['fault'], Record<string, unknown>> = {
  '404': { status: 404 },
  '500': { status: 500 },
  'cut body': { reset: true },
  slow: { delayMs: 700 },
};

export function historyBackend(standin: Standin, userId: string): HistoryBackend {
  const { db, tables, objects } = standin;
  const hashes = new Map<string, string>();
  const cases = () => tables.cases.filter((c) => c.surgeon_id === userId).sort(byId);
  const media = (table: MediaTable) => {
    const listed = new Set(cases().map((c) => c.id));
    return tables[table].filter((m) => listed.has(m.case_id));
  };
  const note = () => {
    for (const table of ['case_photos', 'case_videos'] as const) {
      for (const row of media(table)) {
        const object = typeof row.file_path === 'string' ? objects.objects.get(row.file_path) : undefined;
        if (!object || hashes.has(String(row.id))) continue;
        const bytes = object.source.buffer ?? readFileSync(object.source.file!);
        hashes.set(String(row.id), createHash('sha256').update(bytes).digest('hex'));
      }
    }
  };
  const procedureNamed = (name: string) =>
    tables.procedures.find((p) => p.name === name) ??
    db.add('procedures', { ...tables.procedures[0], id: randomUUID(), name });
  const links = (c: Row) => tables.case_procedures.filter((l) => l.case_id === c.id);
  const setFirstProcedure = (c: Row, procedureId: unknown) => {
    const [first] = links(c);
    if (first) first.procedure_id = procedureId;
    else db.add('case_procedures', { id: randomUUID(), case_id: c.id, procedure_id: procedureId });
  };

  const changes: { [K in Change['change']]: (c: Extract<Change, { change: K }>) => void } = {
    'add media': ({ table, at, fileName }) => {
      const c = pick(cases(), at);
      if (!c) return;
      const id = randomUUID();
      const path = `${userId}/cases/${String(c.id)}/${table}/${id}`;
      // Bytes of its own, so that no other item's file could stand in for it.
      objects.put(path, {
        contentType: 'application/octet-stream',
        source: { buffer: randomBytes(64 + (at % 7) * 300) },
        cipher: null,
      });
      db.add(table, {
        id,
        case_id: c.id,
        file_path: path,
        file_name: fileName,
        mime_type: table === 'case_photos' ? 'image/jpeg' : 'video/mp4',
        tags: [],
        is_encrypted: false,
      });
    },
    'remove media': ({ table, at }) => {
      const row = pick(media(table), at);
      if (row) db.remove(table, row);
    },
    'reorder media': ({ table, at }) => {
      // As a tag edit stores its row anew, at the end of its table.
      const row = pick(media(table), at);
      if (row) db.replace(table, row, { ...row, tags: [...((row.tags as string[] | null) ?? []), 'edited'] });
    },
    're-key media': ({ table, at }) => {
      // The same bytes under a new object key; the old key is gone.
      const row = pick(media(table), at);
      const object = typeof row?.file_path === 'string' ? objects.objects.get(row.file_path) : undefined;
      if (!row || !object) return;
      const path = `${String(row.file_path)}-moved`;
      objects.put(path, object);
      objects.delete(String(row.file_path));
      row.file_path = path;
    },
    'recreate media': ({ table, at }) => {
      // The same stored object under a row of a new id, at the end of its table.
      const row = pick(media(table), at);
      if (!row) return;
      db.remove(table, row);
      db.add(table, { ...row, id: randomUUID() });
    },
    'rename media': ({ table, at, fileName }) => {
      const row = pick(media(table), at);
      if (row) row.file_name = fileName;
    },
    'add case': ({ date, procedure }) => {
      const [model] = cases();
      if (!model) return;
      const c = db.add('cases', { ...model, id: randomUUID(), case_date: date });
      setFirstProcedure(c, procedureNamed(procedure).id);
    },
    'remove case': ({ at }) => {
      const c = pick(cases(), at);
      if (c) db.remove('cases', c);
    },
    'redate case': ({ at, date }) => {
      const c = pick(cases(), at);
      if (c) c.case_date = date;
    },
    'new first procedure': ({ at, procedure }) => {
      const c = pick(cases(), at);
      if (c) setFirstProcedure(c, procedureNamed(procedure).id);
    },
    'swap bases': ({ at, other }) => {
      const [a, b] = [pick(cases(), at), pick(cases(), other)];
      if (!a || !b || a === b) return;
      const [pa, pb] = [links(a)[0]?.procedure_id, links(b)[0]?.procedure_id];
      [a.case_date, b.case_date] = [b.case_date, a.case_date];
      setFirstProcedure(a, pb ?? procedureNamed('Knee ACL').id);
      setFirstProcedure(b, pa ?? procedureNamed('Knee ACL').id);
    },
  };

  note();
  return {
    cases,
    media,
    hashes,
    apply(change) {
      (changes[change.change] as (c: Change) => void)(change);
      note();
    },
    fault({ fault, table, at }) {
      const row = pick(media(table), at);
      if (typeof row?.file_path !== 'string') return null;
      standin.faults.set(`storage:${row.file_path}`, FAULTS[fault]);
      return row.file_path;
    },
  };
}
