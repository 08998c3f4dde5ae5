// What must hold of a backup folder after every run of a history, and at its
// end against a fresh backup of the same backend. Each check answers the
// faults it finds, each led by the number of the invariant it breaks.
import * as nodePath from 'node:path';
import { KEPT_FOLDER } from '../../backupRun/media';
import { isTemporary, nameKeyOf, type CaseRecord, type Entry, type FolderState } from './folderState';
import type { FileSystemRule, StorageFault } from './steps';

export type RunOutcome = 'completed' | 'stopped' | 'failed' | 'killed';

/** A media row of a listed case as the run met it. */
export interface MediaRow {
  id: string;
  caseId: string;
  /** Its plain bytes' SHA-256. */
  hash: string;
  /** The storage fault its object answered with in the run, if any. */
  fault: StorageFault['fault'] | null;
}

export interface RunSeen {
  rule: FileSystemRule;
  outcome: RunOutcome;
  before: FolderState;
  after: FolderState;
  caseIds: string[];
  media: MediaRow[];
  /** Every media row's bytes met so far, by row id. */
  hashes: Map<string, string>;
}

const MEDIA = ['photos', 'videos'] as const;
const sep = nodePath.sep;

/** The names of the files of one media folder, by the file system's key. */
function mediaFiles(state: FolderState, folder: string, sub: string): Map<string, string> {
  const prefix = `${folder}${sep}${sub}${sep}`;
  const files = new Map<string, string>();
  for (const [path, hash] of state.files) {
    const rest = path.slice(prefix.length);
    if (path.startsWith(prefix) && !rest.includes(sep)) files.set(rest, hash);
  }
  return files;
}

/** The disk's spelling of a top-level folder name, if it is there. */
function onDisk(state: FolderState, key: (n: string) => string, name: string | undefined): string | undefined {
  return name === undefined ? undefined : state.folders.find((f) => key(f) === key(name));
}

/** The folders that hold, or may hold, the case's files: its index folder, the one it moves from, any whose record is the case's. */
function foldersOfCase(state: FolderState, key: (n: string) => string, caseId: string): string[] {
  const member = state.index?.[caseId];
  const named = [onDisk(state, key, member?.folder), onDisk(state, key, member?.moving_from)];
  for (const [folder, record] of state.records) if (String(record.case_id) === caseId) named.push(folder);
  return [...new Set(named.filter((f) => f !== undefined))];
}

/** The bytes of a case's media files, those set aside for an unknown owner included. */
function bytesOfCase(state: FolderState, key: (n: string) => string, caseId: string): Set<string> {
  const hashes = new Set<string>();
  for (const folder of foldersOfCase(state, key, caseId))
    for (const sub of MEDIA) {
      for (const [name, hash] of mediaFiles(state, folder, sub)) if (!isTemporary(name)) hashes.add(hash);
      for (const [, hash] of mediaFiles(state, folder, `${sub}${sep}${KEPT_FOLDER}`)) hashes.add(hash);
    }
  return hashes;
}

function entryFile(state: FolderState, key: (n: string) => string, folder: string, sub: string, entry: Entry) {
  const files = mediaFiles(state, folder, sub);
  const name = [...files.keys()].find((n) => key(n) === key(entry.filename));
  return name === undefined ? undefined : { name, hash: files.get(name)! };
}

/** The record's entry of a media row, with the list it is in. */
function entryOf(record: CaseRecord | undefined, rowId: string) {
  for (const sub of MEDIA) {
    const entry = record?.[sub]?.find((e) => String(e.file_id) === rowId);
    if (entry) return { sub, entry };
  }
  return undefined;
}

export function runFaults(seen: RunSeen): string[] {
  const { rule, outcome, before, after } = seen;
  const key = nameKeyOf(rule);
  const faults: string[] = [];
  const completed = outcome === 'completed';
  const recordOf = (caseId: string) => {
    const folder = onDisk(after, key, after.index?.[caseId]?.folder);
    return folder === undefined ? undefined : { folder, record: after.records.get(folder) };
  };

  // 1. A completed run lists every case the backend lists.
  if (completed) {
    for (const id of seen.caseIds) {
      const held = recordOf(id);
      if (!held) faults.push(`1: completed, but case ${id} has no folder in the index`);
      else if (String(held.record?.case_id) !== id)
        faults.push(`1: completed, but the folder ${held.folder} of case ${id} holds no record of it`);
    }
  }

  // 2. Every entry names a file with its hash, and that is its item's bytes.
  for (const [folder, record] of after.records) {
    for (const sub of MEDIA) {
      for (const entry of record[sub] ?? []) {
        if (entry.skipped) continue;
        const path = `${folder}/${sub}/${entry.filename}`;
        const file = entryFile(after, key, folder, sub, entry);
        const own = seen.hashes.get(String(entry.file_id));
        if (!file) faults.push(`2: ${path} of ${String(entry.file_id)} is missing`);
        else if (file.hash !== entry.file_hash) faults.push(`2: ${path} does not hold the bytes its entry names`);
        else if (own !== undefined && own !== entry.file_hash)
          faults.push(`2: ${path} holds another item's bytes than ${String(entry.file_id)}'s`);
      }
    }
  }

  // 3. No only copy is lost; a completed run holds every item it could get.
  for (const row of seen.media) {
    const had = bytesOfCase(before, key, row.caseId).has(row.hash);
    if (had && !bytesOfCase(after, key, row.caseId).has(row.hash))
      faults.push(`3: the only copy of ${row.id} (case ${row.caseId}) was lost`);
    const servable = row.fault === null || row.fault === 'slow';
    if (completed && (servable || (row.fault === '404' && had))) {
      const found = entryOf(recordOf(row.caseId)?.record, row.id);
      if (!found || found.entry.skipped) faults.push(`3: completed, but ${row.id} (case ${row.caseId}) has no file`);
    }
  }

  // 4. The index and the records name the folders and files as they are.
  if (after.unreadable.length > 0) faults.push(`4: unreadable JSON: ${after.unreadable.join(', ')}`);
  for (const [id, member] of Object.entries(after.index ?? {})) {
    // A case placed but not yet backed up has no folder anywhere: its name is only reserved.
    const elsewhere = foldersOfCase(after, key, id);
    if (!onDisk(after, key, member.folder) && !onDisk(after, key, member.moving_from) && elsewhere.length > 0)
      faults.push(`4: the index names ${member.folder} for case ${id}, which is in ${elsewhere.join(', ')}`);
    if (completed && member.moving_from !== undefined)
      faults.push(`4: completed with a move of case ${id} still noted`);
  }
  for (const [folder, record] of after.records) {
    // A run cut off between a folder's move and its record's rewrite: the index notes the move.
    const member = after.index?.[String(record.case_id)];
    const noted = member?.moving_from !== undefined && key(member.moving_from) === key(String(record.folder_name));
    if (key(String(record.folder_name)) !== key(folder) && !(noted && !completed))
      faults.push(`4: the record in ${folder} names the folder ${String(record.folder_name)}`);
  }
  const lower = new Map<string, string>();
  for (const folder of after.folders) {
    const other = lower.get(folder.toLowerCase());
    if (other !== undefined) faults.push(`4: the folders ${other} and ${folder} differ only in letter case`);
    lower.set(folder.toLowerCase(), folder);
  }
  if (completed) {
    for (const path of after.files.keys()) {
      if (isTemporary(path) || path.endsWith('.move')) faults.push(`4: completed, but ${path} is left`);
    }
    const indexed = Object.values(after.index ?? {}).map((m) => key(m.folder));
    // The folders of cases the backend lists; a removed case's folder stays as it was.
    const listed = seen.caseIds
      .map((id) => after.index?.[id]?.folder)
      .filter((f) => f !== undefined)
      .map(key);
    for (const folder of after.folders) {
      if (!indexed.includes(key(folder))) {
        faults.push(`4: completed, but the folder ${folder} is in no index member`);
        continue;
      }
      if (!listed.includes(key(folder))) continue;
      const record = after.records.get(folder);
      for (const sub of MEDIA) {
        const named = new Set((record?.[sub] ?? []).filter((e) => !e.skipped).map((e) => key(e.filename)));
        for (const name of mediaFiles(after, folder, sub).keys())
          if (!named.has(key(name))) faults.push(`4: completed, but ${folder}/${sub}/${name} is in no entry`);
      }
    }
  }
  return faults;
}

/** A record as a fresh backup would write it: its folder aside, file names as the file system finds them. */
const comparable = (key: (n: string) => string, { folder_name: _, ...rest }: CaseRecord) =>
  JSON.stringify({
    ...rest,
    ...Object.fromEntries(
      MEDIA.map((sub) => [sub, (rest[sub] ?? []).map((e) => ({ ...e, filename: key(e.filename) }))]),
    ),
  });

/** 5. The folder after a clean run holds what a fresh backup of the backend holds, up to folder suffixes. */
export function freshFaults(rule: FileSystemRule, held: FolderState, fresh: FolderState, caseIds: string[]): string[] {
  const key = nameKeyOf(rule);
  const faults: string[] = [];
  for (const file of ['hospitals_summary.json', 'revenue_summary.json']) {
    if (held.files.get(file) !== fresh.files.get(file)) faults.push(`5: ${file} differs from a fresh backup's`);
  }
  for (const id of caseIds) {
    const [h, f] = [held.index?.[id], fresh.index?.[id]];
    if (!h || !f) {
      faults.push(`5: case ${id} is ${h ? '' : 'not '}in the index, ${f ? '' : 'not '}in a fresh backup's`);
      continue;
    }
    if (h.base !== f.base) faults.push(`5: case ${id} has the base ${h.base}, a fresh backup ${f.base}`);
    const [hf, ff] = [onDisk(held, key, h.folder), onDisk(fresh, key, f.folder)];
    if (hf === undefined || ff === undefined) continue;
    const [hr, fr] = [held.records.get(hf), fresh.records.get(ff)];
    if (!hr || !fr || comparable(key, hr) !== comparable(key, fr))
      faults.push(`5: the record of case ${id} in ${hf} differs from a fresh backup's`);
    for (const sub of MEDIA) {
      const listing = (state: FolderState, folder: string) =>
        JSON.stringify([...mediaFiles(state, folder, sub)].map(([n, hash]) => [key(n), hash]).sort());
      if (listing(held, hf) !== listing(fresh, ff))
        faults.push(`5: ${hf}/${sub} holds other files than a fresh backup's ${ff}/${sub}`);
    }
  }
  return faults;
}
