// @vitest-environment node
// Every record on disk names the files as they are: after an interrupted
// run, under the file system's letter-case and Unicode rules, after an index
// edited by hand, and while cases are deleted on the backend as the run pages.
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { readCases } from './backendReads';
import type { NodeHostOptions } from '../testing/nodeHost';
import { caseRecords, readJsonFile, recordFaults, startHarness, type Harness } from '../testing/backupHarness';
import { signedInClient } from '../testing/standin';

let h: Harness;
afterEach(async () => {
  await h.close();
});

type Row = Record<string, unknown>;
const myCases = () => h.standin.tables.cases.filter((c) => c.surgeon_id === h.userId);
const rowsOf = (table: string, caseId: unknown) => h.standin.tables[table].filter((p) => p.case_id === caseId);
const signRequests = () => h.standin.log.filter((e) => e.route.startsWith('functions:r2-'));
const indexPath = () => nodePath.join(h.folder, 'case_index.json');
const notFound = (row: Row) => h.standin.faults.set(`storage:${String(row.file_path)}`, { status: 404 });

/** The entry of media row `rowId` in the record of its case. */
async function entryOf(caseId: unknown, list: 'photos' | 'videos', rowId: unknown) {
  const record = [...(await caseRecords(h.folder)).values()].find((r) => r.case_id === caseId)!;
  return record[list].find((e) => e.file_id === rowId);
}

describe('a shifted photo', () => {
  it('keeps its entry after a run stopped once it was moved, and its file when the backend then answers 404', async () => {
    h = await startHarness();
    expect(await h.run()).toBe('completed');
    const c = myCases().find((r) => rowsOf('case_photos', r.id).length >= 2)!;
    const [first, second] = rowsOf('case_photos', c.id);
    h.standin.db.remove('case_photos', first);

    // Cancel as soon as the shifted file has its new name.
    const flag = { aborted: false };
    const invoke = h.host.invoke.bind(h.host);
    h.host.invoke = async (command, args) => {
      const answer = await invoke(command, args);
      if (command === 'plugin:fs|rename' && String(args.newPath).endsWith('/photos/photo_001.jpg')) flag.aborted = true;
      return answer;
    };
    expect(await h.run(flag)).toBe('stopped');
    expect(await entryOf(c.id, 'photos', second.id)).toMatchObject({ filename: 'photo_001.jpg' });
    expect(await recordFaults(h.folder)).toEqual([]);

    h.host.invoke = invoke;
    notFound(second);
    expect(await h.run()).toBe('completed');
    expect(await entryOf(c.id, 'photos', second.id)).not.toHaveProperty('skipped');
    expect(await recordFaults(h.folder)).toEqual([]);
  });
});

describe('names under the file system rules', () => {
  it.each<[string, NodeHostOptions, string, string]>([
    ['ignores letter case: an extension changed only in case, then 404', { ignoreCase: true }, 'clip.MOV', 'clip.mov'],
    ['lists names decomposed: a name outside ASCII', { decomposedNames: true }, 'clip.vidé', 'clip.vidé'],
  ])('a video on a file system that %s is reused', async (_, hostOptions, before, after) => {
    h = await startHarness({}, hostOptions);
    const video = h.standin.tables.case_videos.find((v) => myCases().some((c) => c.id === v.case_id))!;
    h.standin.db.replace('case_videos', video, { ...video, file_name: before });
    expect(await h.run()).toBe('completed');

    const current = h.standin.tables.case_videos.find((v) => v.id === video.id)!;
    h.standin.db.replace('case_videos', current, { ...current, file_name: after });
    notFound(current);
    h.standin.log.clear();
    expect(await h.run()).toBe('completed');
    expect(await entryOf(video.case_id, 'videos', video.id)).not.toHaveProperty('skipped');
    expect(signRequests()).toEqual([]);
    expect(await recordFaults(h.folder, { ignoreCase: hostOptions.ignoreCase })).toEqual([]);
  });
});

describe('an index edited by hand', () => {
  it('places anew a case whose member names a file', async () => {
    h = await startHarness();
    expect(await h.run()).toBe('completed');
    const index = await readJsonFile<Record<string, { folder: string; base: string }>>(indexPath());
    const caseId = String(myCases()[0].id);
    index[caseId] = { ...index[caseId], folder: 'revenue_summary.json' };
    await fsp.writeFile(indexPath(), JSON.stringify(index));

    expect(await h.run()).toBe('completed');
    const after = await readJsonFile<Record<string, { folder: string }>>(indexPath());
    expect(after[caseId].folder).not.toBe('revenue_summary.json');
    const record = await readJsonFile<{ case_id: unknown }>(
      nodePath.join(h.folder, after[caseId].folder, 'case_data.json'),
    );
    expect(String(record.case_id)).toBe(caseId);
    // The folder of the earlier run stays as it is beside the new one.
    expect((await recordFaults(h.folder)).filter((f) => !f.includes(' is held by '))).toEqual([]);
  });

  it("ignores a move noted from another case's folder", async () => {
    h = await startHarness();
    expect(await h.run()).toBe('completed');
    const index =
      await readJsonFile<Record<string, { folder: string; base: string; moving_from?: string }>>(indexPath());
    const [a, b] = Object.keys(index);
    const folderOfB = index[b].folder;
    // A's folder is gone and its member says it moves from B's.
    await fsp.rm(nodePath.join(h.folder, index[a].folder), { recursive: true });
    index[a] = { ...index[a], moving_from: folderOfB };
    await fsp.writeFile(indexPath(), JSON.stringify(index));
    h.standin.log.clear();

    expect(await h.run()).toBe('completed');
    const after = await readJsonFile<Record<string, { folder: string }>>(indexPath());
    expect(after[b].folder).toBe(folderOfB);
    // B's files stayed where they were: none of them is fetched again.
    const pathsOfB = ['case_photos', 'case_videos'].flatMap((t) =>
      rowsOf(t, b).map((r) => `storage:${String(r.file_path)}`),
    );
    expect(h.standin.log.filter((e) => pathsOfB.includes(e.route))).toEqual([]);
    const recordOfB = await readJsonFile<{ case_id: unknown }>(nodePath.join(h.folder, folderOfB, 'case_data.json'));
    expect(String(recordOfB.case_id)).toBe(b);
    expect(await recordFaults(h.folder)).toEqual([]);
  });
});

describe('cases deleted while the run pages', () => {
  it('skip no other case', async () => {
    h = await startHarness();
    const template = myCases()[0];
    for (let i = 0; i < 150; i++) h.standin.db.add('cases', { ...template, id: crypto.randomUUID() });
    const all = myCases().map((c) => String(c.id));
    let deleted: string | null = null;
    // After the first page has come, a case of that page is deleted on the backend.
    const fetchAndDelete: typeof fetch = async (input, init) => {
      const response = await fetch(input, init);
      if (deleted === null && String(input instanceof Request ? input.url : input).includes('/rest/v1/cases')) {
        const page = (await response.clone().json()) as Row[];
        const row = h.standin.tables.cases.find((c) => c.id === page[0].id)!;
        h.standin.db.remove('cases', row);
        deleted = String(row.id);
      }
      return response;
    };
    const { email, password } = h.standin.accounts[0];
    const client = await signedInClient(h.standin.url, h.standin.anonKey, email, password, fetchAndDelete);

    const read = (await readCases(client)).map((c) => String(c.id));
    expect(deleted).not.toBeNull();
    expect(read.sort()).toEqual(all.sort());
  });
});
