// @vitest-environment node
// Sequences of runs, backend changes and interruptions after which the backup
// folder must still hold only right files: every file a record names is there
// with the record's size and hash, and no case is in two folders.
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { caseFolderBase, isPortableName, type CaseIndexEntry, type JsonObject } from '../backupFormat';
import { readJsonFile, recordFaults, startHarness, type Harness } from '../testing/backupHarness';
import { holdFirst } from '../testing/hostFaults';
import { MOVES_NOTE } from './media';

let h: Harness;
beforeEach(async () => {
  h = await startHarness();
});
afterEach(async () => {
  await h.close();
});

type Row = Record<string, unknown>;
const byId = (a: Row, b: Row) => String(a.id).localeCompare(String(b.id));
const myCases = () => h.standin.tables.cases.filter((c) => c.surgeon_id === h.userId).sort(byId);
const rowsOf = (table: string, caseId: unknown) => h.standin.tables[table].filter((m) => m.case_id === caseId);
const caseWith = (table: string, count: number) => myCases().find((c) => rowsOf(table, c.id).length >= count)!;
/** A change saved by another device: the row is stored anew, at the end of its table. */
const edit = (table: string, row: Row, changes: Row) => h.standin.db.replace(table, row, { ...row, ...changes });
const tagEdit = (row: Row) => edit('case_photos', row, { tags: [...(row.tags as string[]), 'edited'] });

const index = () => readJsonFile<Record<string, CaseIndexEntry>>(nodePath.join(h.folder, 'case_index.json'));
const storageRequests = () => h.standin.log.filter((e) => e.route.startsWith('storage:'));
const writesOf = (file: string) =>
  h.host.calls.filter((c) => c.command === 'plugin:fs|write_text_file' && String(c.args.path).endsWith(`/${file}`))
    .length;

/** The case's base name as the backend now describes it. */
function baseOf(c: Row): string {
  const links = rowsOf('case_procedures', c.id).map((l) => ({
    procedures: h.standin.tables.procedures.find((p) => p.id === l.procedure_id) ?? null,
  }));
  return caseFolderBase({ ...c, case_procedures: links } as JsonObject);
}

function changeFirstProcedure(c: Row) {
  const [link] = rowsOf('case_procedures', c.id);
  const other = h.standin.tables.procedures.find(
    (p) => p.id !== link.procedure_id && p.name === 'Total Knee Replacement',
  )!;
  link.procedure_id = other.id;
}

async function expectRightFiles(options?: { ignoreCase?: boolean }) {
  expect(await recordFaults(h.folder, options)).toEqual([]);
}

/** Names below the backup folder that exFAT, FAT32 or NTFS would refuse. */
async function unportableNames(): Promise<string[]> {
  const entries = await fsp.readdir(h.folder, { recursive: true });
  return entries.filter((path) => !path.split(nodePath.sep).every(isPortableName));
}

/** A procedure row of its own, linked first to the case. */
function setFirstProcedureName(c: Row, name: string) {
  const procedure = h.standin.db.add('procedures', {
    ...h.standin.tables.procedures[0],
    id: crypto.randomUUID(),
    name,
  });
  rowsOf('case_procedures', c.id)[0].procedure_id = procedure.id;
}

/** The object of a media row answers 404 from now on. */
const lostInStorage = (row: Row) => h.standin.faults.set(`storage:${String(row.file_path)}`, { status: 404 });

describe('reuse', () => {
  it.each([
    [
      'a failed run wrote photos under shifted names, then the order changed back',
      async (c: Row) => {
        const [a, b, last] = rowsOf('case_photos', c.id);
        tagEdit(a);
        // The row now last fails slowly, after the others are written under their shifted names.
        h.standin.faults.set(`storage:${String(a.file_path)}`, { status: 500, delayMs: 300 });
        await expect(h.run()).rejects.toThrow('download failed with HTTP 500');
        h.standin.faults.clear();
        tagEdit(rowsOf('case_photos', c.id).find((r) => r.id === b.id)!);
        tagEdit(rowsOf('case_photos', c.id).find((r) => r.id === last.id)!);
        expect(rowsOf('case_photos', c.id).map((r) => r.id)).toEqual([a.id, b.id, last.id]);
      },
    ],
    [
      'a file changed on disk after its record was written',
      async (c: Row) => {
        const { folder } = (await index())[String(c.id)];
        await fsp.writeFile(nodePath.join(h.folder, folder, 'photos', 'photo_001.jpg'), 'not the photo');
      },
    ],
  ])('never takes a file for an entry it is not the file of: %s', async (_, disturb) => {
    const c = caseWith('case_photos', 3);
    expect(await h.run()).toBe('completed');
    await disturb(c);
    expect(await h.run()).toBe('completed');
    await expectRightFiles();
  });
});

describe('a file the backend can no longer serve', () => {
  it.each([
    ['the photo before it was deleted', (a: Row) => h.standin.db.remove('case_photos', a)],
    ['the photos were reordered', (a: Row) => tagEdit(a)],
  ])('stays the photo of its own entry when %s', async (_, change) => {
    const c = caseWith('case_photos', 2);
    expect(await h.run()).toBe('completed');
    const [a, b] = rowsOf('case_photos', c.id);
    const { folder } = (await index())[String(c.id)];
    const recordPath = nodePath.join(h.folder, folder, 'case_data.json');
    type Entry = { file_id: unknown; filename: string; file_hash: string | null; skipped?: boolean };
    const entryOf = async (row: Row) =>
      (await readJsonFile<{ photos: Entry[] }>(recordPath)).photos.find((e) => e.file_id === row.id);
    const before = (await entryOf(b))!;
    change(a);
    lostInStorage(b);
    expect(await h.run()).toBe('completed');

    const after = await entryOf(b);
    expect(after).toMatchObject({ filename: 'photo_001.jpg', file_hash: before.file_hash });
    expect(after?.skipped).toBeUndefined();
    await expectRightFiles();
    h.standin.faults.clear();
  });
});

describe('moves', () => {
  it.each([
    [
      'the index write before the move failed',
      async () => {
        // As on a full disk: the index cannot be written, every other file can.
        h.host.overrides['plugin:fs|write_text_file'] = async (args) => {
          if (String(args.path).endsWith('/case_index.json')) {
            throw new Error('cannot write case_index.json: No space left on device');
          }
          await fsp.writeFile(String(args.path), String(args.data));
          return null;
        };
        await expect(h.run()).rejects.toThrow('No space left on device');
        delete h.host.overrides['plugin:fs|write_text_file'];
      },
      'new',
    ],
    [
      'a run noted the move and was killed before the rename',
      async (c: Row, old: CaseIndexEntry) => {
        const moving = { folder: baseOf(c), base: baseOf(c), moving_from: old.folder };
        const noted = { ...(await index()), [String(c.id)]: moving };
        await fsp.writeFile(nodePath.join(h.folder, 'case_index.json'), JSON.stringify(noted, null, 2));
      },
      'new',
    ],
    [
      'the rename fails',
      async () => {
        h.host.overrides['plugin:fs|rename'] = () => {
          throw new Error('rename refused');
        };
      },
      'old',
    ],
  ])('keeps one folder per case and its media when %s', async (_, interrupt, expected) => {
    const c = caseWith('case_photos', 2);
    expect(await h.run()).toBe('completed');
    const old = (await index())[String(c.id)];
    changeFirstProcedure(c);
    await interrupt(c, old);
    h.standin.log.clear();
    expect(await h.run()).toBe('completed');

    const folder = expected === 'new' ? baseOf(c) : old.folder;
    expect((await index())[String(c.id)].folder).toBe(folder);
    expect(storageRequests()).toEqual([]);
    await expectRightFiles();
    const record = await readJsonFile<{ folder_name: string }>(nodePath.join(h.folder, folder, 'case_data.json'));
    expect(record.folder_name).toBe(folder);
  });
});

describe('a moved case whose run ends early', () => {
  /** The first download of the run: `act` runs as it starts. */
  const onFirstDownload = (act: () => void) => {
    h.host.overrides['plugin:http|fetch'] = (args) => {
      act();
      delete h.host.overrides['plugin:http|fetch'];
      return h.host.invoke('plugin:http|fetch', args);
    };
  };
  it.each([
    [
      'a failed item',
      async (c: Row) => {
        h.standin.faults.set(`storage:${String(rowsOf('case_photos', c.id)[0].file_path)}`, { status: 500 });
        await expect(h.run()).rejects.toThrow('download failed with HTTP 500');
      },
    ],
    [
      'a stop',
      async () => {
        const flag = { aborted: false };
        onFirstDownload(() => (flag.aborted = true));
        expect(await h.run(flag)).toBe('stopped');
      },
    ],
  ])('leaves a record that names the folder it is in after %s', async (_, end) => {
    const c = caseWith('case_photos', 2);
    expect(await h.run()).toBe('completed');
    changeFirstProcedure(c);
    // Its first photo must be downloaded again: it now comes last.
    tagEdit(rowsOf('case_photos', c.id)[0]);
    await end(c);
    h.standin.faults.clear();
    const { folder } = (await index())[String(c.id)];
    expect(folder).toBe(baseOf(c));
    const record = await readJsonFile<{ folder_name: string }>(nodePath.join(h.folder, folder, 'case_data.json'));
    expect(record.folder_name).toBe(folder);
  });
});

describe('a folder whose existence cannot be tested', () => {
  it('keeps its name from another case', async () => {
    const [c1, c2] = myCases();
    expect(await h.run()).toBe('completed');
    const old = (await index())[String(c1.id)];
    const oldProcedure = rowsOf('case_procedures', c1.id)[0].procedure_id;
    changeFirstProcedure(c1);
    // A run noted the move and was killed before the rename.
    const noted = {
      ...(await index()),
      [String(c1.id)]: { folder: baseOf(c1), base: baseOf(c1), moving_from: old.folder },
    };
    await fsp.writeFile(nodePath.join(h.folder, 'case_index.json'), JSON.stringify(noted, null, 2));
    // The other case now has the name the first one had.
    c2.case_date = c1.case_date;
    rowsOf('case_procedures', c2.id)[0].procedure_id = oldProcedure;
    expect(baseOf(c2)).toBe(old.folder);
    h.host.overrides['plugin:fs|rename'] = () => {
      throw new Error('rename refused');
    };
    h.host.overrides['plugin:fs|exists'] = async (args) => {
      if (String(args.path).endsWith(`/${old.folder}`)) throw new Error('input/output error');
      return fsp.access(String(args.path)).then(
        () => true,
        () => false,
      );
    };
    expect(await h.run()).toBe('completed');

    expect((await index())[String(c2.id)].folder).not.toBe(old.folder);
    const record = await readJsonFile<{ case_id: unknown }>(nodePath.join(h.folder, old.folder, 'case_data.json'));
    expect(record.case_id).toBe(c1.id);
    await expectRightFiles();
  });
});

describe('letter case', () => {
  it.each([
    ['keeps', false],
    ['ignores', true],
  ])(
    'places two cases whose names differ only in case once each where the file system %s case',
    async (_, ignoreCase) => {
      await h.close();
      h = await startHarness({}, { ignoreCase });
      const [c1, c2] = myCases().filter((c) => rowsOf('case_photos', c.id).length > 0);
      c2.case_date = c1.case_date;
      setFirstProcedureName(c1, 'Knee ACL');
      setFirstProcedureName(c2, 'knee ACL');
      expect(await h.run()).toBe('completed');
      h.standin.log.clear();
      expect(await h.run()).toBe('completed');

      expect(storageRequests()).toEqual([]);
      const folders = Object.values(await index()).map((m) => m.folder.toLowerCase());
      expect(new Set(folders).size).toBe(folders.length);
      await expectRightFiles({ ignoreCase });
    },
  );

  it('reads an index with two folders differing only in case where the file system keeps case', async () => {
    const [c1, c2] = myCases().filter((c) => rowsOf('case_photos', c.id).length > 0);
    c2.case_date = c1.case_date;
    setFirstProcedureName(c1, 'Knee ACL');
    setFirstProcedureName(c2, 'knee ACL');
    expect(await h.run()).toBe('completed');
    // As an earlier run made it: the second folder under the other letter case of the first's name.
    const placed = await index();
    const second = placed[String(c2.id)];
    const pairName = baseOf(c2);
    await fsp.rename(nodePath.join(h.folder, second.folder), nodePath.join(h.folder, pairName));
    const recordPath = nodePath.join(h.folder, pairName, 'case_data.json');
    const record = await readJsonFile(recordPath);
    await fsp.writeFile(recordPath, JSON.stringify({ ...record, folder_name: pairName }, null, 2));
    const pair = { ...placed, [String(c2.id)]: { folder: pairName, base: second.base } };
    await fsp.writeFile(nodePath.join(h.folder, 'case_index.json'), JSON.stringify(pair, null, 2));
    h.standin.log.clear();
    expect(await h.run()).toBe('completed');

    expect(storageRequests()).toEqual([]);
    expect((await index())[String(c2.id)].folder).toBe(pairName);
    await expectRightFiles();
  });

  it('keeps a video rewritten under another letter case of its name where the folder ignores case', async () => {
    // No case-insensitive file system can be mounted here: the test host folds letter case itself.
    await h.close();
    h = await startHarness({}, { ignoreCase: true });
    const c = caseWith('case_videos', 1);
    const [video] = rowsOf('case_videos', c.id);
    edit('case_videos', video, { file_name: 'clip.MOV' });
    expect(await h.run()).toBe('completed');
    edit('case_videos', rowsOf('case_videos', c.id)[0], { file_name: 'clip.mov' });
    expect(await h.run()).toBe('completed');
    const { folder } = (await index())[String(c.id)];
    expect(await fsp.readdir(nodePath.join(h.folder, folder, 'videos'))).toHaveLength(1);
    await expectRightFiles({ ignoreCase: true });
  });
});

describe('names from odd backend values', () => {
  it.each([
    ['a video file name whose temporary name is too long', 'case_videos', { file_name: `clip.${'e'.repeat(228)}` }],
    ['a case date too long for a folder name', 'cases', { case_date: `2026-01-01${'x'.repeat(250)}` }],
    ['a case date with a NUL', 'cases', { case_date: '2026-01-01\u0000x' }],
    ['a case date with a backslash', 'cases', { case_date: '2026\\01\\01' }],
    ['a case date with a time of day', 'cases', { case_date: '2026-01-01T10:30:15' }],
    ['a video file name without a dot, with ":"', 'case_videos', { file_name: 'Screen Recording 10:30:15' }],
    ['a video extension with ":"', 'case_videos', { file_name: 'clip.m:ov' }],
    ['a video extension with "?"', 'case_videos', { file_name: 'clip.mov?' }],
    ['a video file name with backslashes', 'case_videos', { file_name: 'C:\\fakepath\\VID0001' }],
    ['a video file name ending with "."', 'case_videos', { file_name: 'clip.' }],
  ])('back up every case again and again, under portable names: %s', async (_, table, changes) => {
    const c = caseWith('case_videos', 1);
    edit(table, table === 'cases' ? c : rowsOf(table, c.id)[0], changes);
    expect(await h.run()).toBe('completed');
    h.standin.log.clear();
    expect(await h.run()).toBe('completed');
    expect(storageRequests()).toEqual([]);
    expect(Object.keys(await index()).sort()).toEqual(
      myCases()
        .map((x) => String(x.id))
        .sort(),
    );
    await expectRightFiles();
    expect(await unportableNames()).toEqual([]);
  });
});

describe('a backup folder that disappears during a run', () => {
  it('ends the run saying so, makes it nowhere again, and the next run completes once it is back', async () => {
    // The drive, away from its place in one step.
    const away = `${h.root}-away`;
    let pulled: Promise<void> | undefined;
    const pulledOut = h.run(undefined, (p) => {
      if (p.phase === 'media' && p.completedFiles > 0) pulled ??= fsp.rename(h.folder, away);
    });
    await expect(pulledOut).rejects.toThrow(`the backup folder ${h.folder} is no longer there: `);
    await pulled;
    expect(await fsp.readdir(h.root)).toEqual([]);

    await fsp.rename(away, h.folder);
    expect(await h.run()).toBe('completed');
    await expectRightFiles();
  });
});

describe('writes', () => {
  it('writes the index once before any case folder and once at the end, a case record only when it changed', async () => {
    const now = new Date('2026-05-01T10:00:00.000Z');
    h.deps.now = () => now;
    const count = async () => {
      h.host.calls.length = 0;
      expect(await h.run()).toBe('completed');
      return { index: writesOf('case_index.json'), records: writesOf('case_data.json') };
    };
    expect(await count()).toEqual({ index: 2, records: myCases().length });
    expect(await count()).toEqual({ index: 1, records: 0 });
    const [first, second] = myCases();
    changeFirstProcedure(first);
    changeFirstProcedure(second);
    // A moved case's record names its new folder before its media, and is complete after them.
    expect(await count()).toEqual({ index: 2, records: 4 });
  });
});

describe('temporary record files a dead process left', () => {
  it('go from the folder of a case the backend has since removed', async () => {
    await h.run();
    const [gone] = myCases();
    const { folder } = (await index())[String(gone.id)];
    h.standin.db.remove('cases', gone);
    const stale = nodePath.join(h.folder, folder, '.case_data.json.tmp-0123456789abcdef');
    await fsp.writeFile(stale, '{"case_id": ');
    expect(await h.run()).toBe('completed');
    await expect(fsp.access(stale)).rejects.toThrow();
    expect(await fsp.readdir(nodePath.join(h.folder, folder))).toContain('case_data.json');
  });
});

/** SHA-256 of every file below the case's folder, kept copies included. */
async function hashesBelow(folder: string): Promise<string[]> {
  const { createHash } = await import('node:crypto');
  const out: string[] = [];
  for (const path of await fsp.readdir(folder, { recursive: true })) {
    const full = nodePath.join(folder, path);
    if ((await fsp.stat(full)).isFile())
      out.push(
        createHash('sha256')
          .update(await fsp.readFile(full))
          .digest('hex'),
      );
  }
  return out;
}

describe('the only copy of a photo', () => {
  type Entry = { file_id: unknown; filename: string; file_hash: string | null; skipped?: boolean };
  it.each([
    ['its record was unreadable once', async (recordPath: string) => fsp.writeFile(recordPath, '{"case_id": ')],
    ['its record was deleted by hand', async (recordPath: string) => fsp.rm(recordPath)],
    [
      'its media row was made anew under a new id',
      async (_: string, photo: Row) => {
        h.standin.db.remove('case_photos', photo);
        h.standin.db.add('case_photos', { ...photo, id: crypto.randomUUID() });
      },
    ],
  ])('survives a 404 when %s, and no other item shows it', async (_, damage) => {
    const c = caseWith('case_photos', 2);
    expect(await h.run()).toBe('completed');
    const { folder } = (await index())[String(c.id)];
    const caseFolder = nodePath.join(h.folder, folder);
    const recordPath = nodePath.join(caseFolder, 'case_data.json');
    const before = (await readJsonFile<{ photos: Entry[] }>(recordPath)).photos;
    const photos = rowsOf('case_photos', c.id);
    await damage(recordPath, photos[0]);
    for (const photo of photos) lostInStorage(photo);
    expect(await h.run()).toBe('completed');

    const kept = await hashesBelow(caseFolder);
    for (const entry of before) expect(kept).toContain(entry.file_hash);
    // A skipped entry names no file: the viewer shows no other photo in its place.
    const after = (await readJsonFile<{ photos: Entry[] }>(recordPath)).photos;
    for (const entry of after.filter((e) => e.skipped))
      await expect(fsp.access(nodePath.join(caseFolder, 'photos', entry.filename))).rejects.toThrow();
    await expectRightFiles();
    h.standin.faults.clear();
  });
});

describe('shifted photos whose moves a run did not finish', () => {
  it('are named at every moment and kept through a 404 by the next run', async () => {
    const c = caseWith('case_photos', 3);
    expect(await h.run()).toBe('completed');
    const { folder } = (await index())[String(c.id)];
    const caseFolder = nodePath.join(h.folder, folder);
    const recordPath = nodePath.join(caseFolder, 'case_data.json');
    const [first, ...rest] = rowsOf('case_photos', c.id);
    const hashes = new Map(
      (await readJsonFile<{ photos: { file_id: string; file_hash: string }[] }>(recordPath)).photos.map((e) => [
        e.file_id,
        e.file_hash,
      ]),
    );
    // The others move up a place; the run hangs at its second rename.
    h.standin.db.remove('case_photos', first);
    const held = holdFirst(h, 'plugin:fs|rename', false, (a) => String(a.newPath).endsWith('/photo_002.jpg'));
    await expect(h.run(undefined, undefined, 2000)).rejects.toThrow(/the backup was stopped$/);
    // Each photo on disk is named by the record or by the note of the moves.
    const named = new Set(
      (await readJsonFile<{ photos: { filename: string }[] }>(recordPath)).photos.map((e) => e.filename),
    );
    const note = await readJsonFile<{ photos: { from: string; to: string }[] }>(nodePath.join(caseFolder, MOVES_NOTE));
    for (const step of note.photos) named.add(step.from).add(step.to);
    const onDisk = (await fsp.readdir(nodePath.join(caseFolder, 'photos'), { withFileTypes: true })).filter((e) =>
      e.isFile(),
    );
    expect(onDisk.map((e) => e.name).filter((n) => !named.has(n))).toEqual([]);
    held.release();
    await held.done;

    for (const photo of rest) lostInStorage(photo);
    expect(await h.run()).toBe('completed');
    const entries = (
      await readJsonFile<{ photos: { file_id: string; file_hash: string; skipped?: boolean }[] }>(recordPath)
    ).photos;
    for (const photo of rest) {
      const entry = entries.find((e) => e.file_id === photo.id);
      expect(entry?.skipped).toBeUndefined();
      expect(entry?.file_hash).toBe(hashes.get(String(photo.id)));
    }
    await expectRightFiles();
    h.standin.faults.clear();
  });
});
