// @vitest-environment node
// The run against the stand-in backend, with the Node host on real files.
import { createDecipheriv, randomUUID } from 'node:crypto';
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { runBackup } from './run';
import { stopAllBackups } from './exclusive';
import type { CaseRecord, MediaEntry } from '../backupFormat';
import { ERROR_TEXT_LIMIT } from '../errorText';
import { readJsonFile, startHarness, treeOf, type Harness } from '../testing/backupHarness';
import { sleep } from '../testing/async';

let h: Harness;
beforeEach(async () => {
  h = await startHarness();
});
afterEach(async () => {
  await h.close();
});

type Row = Record<string, unknown>;
const rowsWhere = (table: string, test: (r: Row) => boolean) => h.standin.tables[table].filter(test);
const myCases = () => rowsWhere('cases', (c) => c.surgeon_id === h.userId);
const mediaRows = (table: string, caseId: unknown) => rowsWhere(table, (m) => m.case_id === caseId);

/** A patient name as stored, decrypted with Node's crypto. */
function plainName(stored: string, patientId: string, userId: string, dataKey: Buffer): string {
  const [iv, sealed] = stored.split(':').map((p) => Buffer.from(p, 'base64'));
  const decipher = createDecipheriv('aes-256-gcm', dataKey, iv);
  decipher.setAAD(Buffer.from(`patients:full_name:${patientId}:${userId}`));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString('utf8');
}

const storageRequests = () => h.standin.log.filter((e) => e.route.startsWith('storage:'));
const signRequests = () => h.standin.log.filter((e) => e.route.startsWith('functions:r2-'));

async function index(): Promise<Record<string, { folder: string; base: string; moving_from?: string }>> {
  return readJsonFile(nodePath.join(h.folder, 'case_index.json'));
}

describe('a full backup', () => {
  it('writes every record and the decrypted media of the account', async () => {
    expect(await h.run()).toBe('completed');

    const idx = await index();
    const cases = myCases();
    expect(Object.keys(idx).sort()).toEqual(cases.map((c) => c.id).sort());
    const tree = await treeOf(h.folder);
    const expectedPaths = ['case_index.json', 'hospitals_summary.json', 'revenue_summary.json'];
    const mediaById = new Map(h.standin.media.map((m) => [m.rowId, m]));
    const dataKey = h.standin.dataKeys.get(h.userId)!;

    for (const c of cases) {
      const folder = idx[String(c.id)].folder;
      const record = await readJsonFile<CaseRecord>(nodePath.join(h.folder, folder, 'case_data.json'));
      expect(record.case_id).toBe(c.id);
      expect(record.folder_name).toBe(folder);
      const patient = h.standin.tables.patients.find((p) => p.id === c.patient_id)!;
      const stored = String(patient.full_name);
      const expectedName = stored.includes(':') ? plainName(stored, String(c.patient_id), h.userId, dataKey) : stored;
      expect(record.patient_name).toBe(expectedName);
      expectedPaths.push(`${folder}/case_data.json`);

      for (const [table, list, sub] of [
        ['case_photos', record.photos, 'photos'],
        ['case_videos', record.videos, 'videos'],
      ] as const) {
        const rows = mediaRows(table, c.id);
        expect(list.map((e: MediaEntry) => e.file_id)).toEqual(rows.map((r) => r.id));
        for (const entry of list) {
          const source = mediaById.get(String(entry.file_id))!;
          expect(entry.encrypted).toBe(false);
          expect(entry.file_hash).toBe(source.sha256);
          expect(tree.get(`${folder}/${sub}/${entry.filename}`)).toBe(source.sha256);
          expectedPaths.push(`${folder}/${sub}/${entry.filename}`);
        }
      }
      expect(record.backup_status.total_size_bytes).toBe(
        [...record.photos, ...record.videos].reduce((n, e) => n + e.file_size, 0),
      );
    }
    expect([...tree.keys()].sort()).toEqual(expectedPaths.sort());

    const kinds = h.progress.map((p) => p.phase).filter((p, i, all) => p !== all[i - 1]);
    expect(kinds).toEqual(['hospitals', 'cases', 'media', 'revenue', 'done']);
    const total = h.standin.media.filter((m) => m.userId === h.userId).length;
    expect(h.progress.at(-1)).toEqual({ phase: 'done', totalFiles: total, completedFiles: total, currentItem: '' });
  });

  it('sums each hospital as the backend rows say and writes the JSON form exactly', async () => {
    await h.run();
    const text = await fsp.readFile(nodePath.join(h.folder, 'hospitals_summary.json'), 'utf8');
    expect(text.endsWith('}')).toBe(true);
    expect(text.startsWith('{\n  "hospitals": [\n')).toBe(true);
    const summary = JSON.parse(text) as {
      hospitals: { hospital_id: string; summary: Record<string, number> }[];
      backup_metadata: Record<string, unknown>;
    };
    const hospitals = rowsWhere('hospitals', (r) => r.surgeon_id === h.userId);
    expect(summary.hospitals.map((x) => x.hospital_id).sort()).toEqual(hospitals.map((r) => r.id).sort());
    for (const hs of summary.hospitals) {
      const paid = rowsWhere('payments', (p) => p.hospital_id === hs.hospital_id && p.is_void !== true).reduce(
        (n, p) => n + Number(p.amount),
        0,
      );
      const consults = rowsWhere('opd_ipd_entries', (e) => e.hospital_id === hs.hospital_id);
      const revenue = consults.reduce((n, e) => n + Number(e.revenue), 0);
      expect(hs.summary.total_payments).toBeCloseTo(paid, 6);
      expect(hs.summary.total_consultations_revenue).toBe(revenue);
      expect(hs.summary.grand_total).toBeCloseTo(paid + revenue, 6);
    }
    expect(summary.backup_metadata).toMatchObject({
      total_cases_backed_up: myCases().length,
      total_hospitals: hospitals.length,
    });
  });
});

const mediaFiles = (tree: Map<string, string>) => new Map([...tree].filter(([path]) => !path.endsWith('.json')));
const exists = (path: string) =>
  fsp.access(path).then(
    () => true,
    () => false,
  );
const caseWithMostPhotos = () =>
  myCases().sort((a, b) => mediaRows('case_photos', b.id).length - mediaRows('case_photos', a.id).length)[0];

/**
 * Index and disk agree: every case folder on disk is in the index, and the
 * next run keeps or makes every case's folder where the index says.
 */
async function expectConsistentIndex() {
  const idx = await index();
  const named = new Set(Object.values(idx).flatMap((m) => [m.folder, m.moving_from]));
  const entries = await fsp.readdir(h.folder, { withFileTypes: true });
  for (const e of entries) if (e.isDirectory()) expect(named.has(e.name)).toBe(true);
  h.standin.faults.clear();
  expect(await h.run()).toBe('completed');
  const after = await index();
  for (const [id, { folder }] of Object.entries(idx)) {
    expect(after[id].folder).toBe(folder);
    expect(await exists(nodePath.join(h.folder, folder, 'case_data.json'))).toBe(true);
  }
}

describe('a later run', () => {
  it('reuses every file: no sign or download request, the same media', async () => {
    await h.run();
    const first = await treeOf(h.folder);
    const firstIndex = await index();
    h.standin.log.clear();
    expect(await h.run()).toBe('completed');
    expect(signRequests()).toEqual([]);
    expect(storageRequests()).toEqual([]);
    expect(mediaFiles(await treeOf(h.folder))).toEqual(mediaFiles(first));
    expect(await index()).toEqual(firstIndex);
  });

  it('moves a case whose first procedure changed and reuses its media there', async () => {
    await h.run();
    const c = caseWithMostPhotos();
    const before = (await index())[String(c.id)];
    const link = h.standin.tables.case_procedures.find((l) => l.case_id === c.id)!;
    const other = h.standin.tables.procedures.find(
      (p) => p.id !== link.procedure_id && p.name === 'Total Knee Replacement',
    )!;
    link.procedure_id = other.id;
    const media = mediaFiles(await treeOf(nodePath.join(h.folder, before.folder)));
    h.standin.log.clear();

    await h.run();
    const after = (await index())[String(c.id)];
    expect(after.base).toBe(`${String(c.case_date)}_Total_Knee_Replacement`);
    expect(after.folder).toBe(after.base);
    expect(await exists(nodePath.join(h.folder, before.folder))).toBe(false);
    expect(mediaFiles(await treeOf(nodePath.join(h.folder, after.folder)))).toEqual(media);
    expect(storageRequests()).toEqual([]);
    const record = await readJsonFile<CaseRecord>(nodePath.join(h.folder, after.folder, 'case_data.json'));
    expect(record.folder_name).toBe(after.folder);
    await expectConsistentIndex();
  });

  it('downloads again only the media of a case folder deleted by hand', async () => {
    await h.run();
    const c = caseWithMostPhotos();
    const { folder } = (await index())[String(c.id)];
    await fsp.rm(nodePath.join(h.folder, folder), { recursive: true });
    h.standin.log.clear();
    await h.run();
    const count = mediaRows('case_photos', c.id).length + mediaRows('case_videos', c.id).length;
    expect(storageRequests()).toHaveLength(count);
    expect(storageRequests().every((e) => e.path.includes(String(c.id)))).toBe(true);
    expect((await index())[String(c.id)].folder).toBe(folder);
  });

  it('places every case anew beside the old folders when the index is gone', async () => {
    await h.run();
    const old = await index();
    await fsp.rm(nodePath.join(h.folder, 'case_index.json'));
    await h.run();
    const fresh = await index();
    for (const [id, member] of Object.entries(old)) {
      expect(fresh[id].folder).toBe(`${member.folder}_2`);
      expect(await exists(nodePath.join(h.folder, member.folder, 'case_data.json'))).toBe(true);
    }
  });

  it('skips a photo that object storage does not hold, and fetches it at the next run', async () => {
    const c = caseWithMostPhotos();
    const photo = mediaRows('case_photos', c.id)[0];
    h.standin.faults.set(`storage:${String(photo.file_path)}`, { status: 404, body: 'NoSuchKey' });
    expect(await h.run()).toBe('completed');
    const { folder } = (await index())[String(c.id)];
    const record = await readJsonFile<CaseRecord>(nodePath.join(h.folder, folder, 'case_data.json'));
    expect(record.photos[0]).toMatchObject({
      file_id: photo.id,
      skipped: true,
      file_hash: null,
      file_size: 0,
      error: 'Remote file not found in R2',
    });
    expect(await exists(nodePath.join(h.folder, folder, 'photos', 'photo_001.jpg'))).toBe(false);
    const last = h.progress.at(-1)!;
    expect(last.completedFiles).toBe(last.totalFiles);

    h.standin.faults.clear();
    await h.run();
    const again = await readJsonFile<CaseRecord>(nodePath.join(h.folder, folder, 'case_data.json'));
    expect(again.photos[0].skipped).toBeUndefined();
    expect(await exists(nodePath.join(h.folder, folder, 'photos', 'photo_001.jpg'))).toBe(true);
  });

  it('removes an older-layout folder only once its case is backed up completely', async () => {
    const [first] = myCases();
    const oldFolder = nodePath.join(h.folder, `Case_${String(first.id)}`);
    const unknown = nodePath.join(h.folder, `Case_${randomUUID()}`);
    for (const f of [oldFolder, unknown]) {
      await fsp.mkdir(nodePath.join(f, 'photos'), { recursive: true });
      await fsp.writeFile(nodePath.join(f, 'photos', 'photo_001.jpg'), 'old');
    }
    expect(await h.run({ aborted: true })).toBe('stopped');
    expect(await exists(oldFolder)).toBe(true);

    await h.run();
    expect(await exists(oldFolder)).toBe(false);
    expect(await exists(unknown)).toBe(true);
  });

  it('copes with malformed earlier files and ignores index folders that are not one plain name', async () => {
    await fsp.writeFile(
      nodePath.join(h.folder, 'case_index.json'),
      JSON.stringify({ [String(myCases()[0].id)]: { folder: '../outside', base: 'x' }, other: 'nonsense' }),
    );
    expect(await h.run()).toBe('completed');
    expect(await exists(nodePath.join(h.root, 'outside'))).toBe(false);
    const idx = await index();
    expect(idx.other).toBeUndefined();
    const { folder } = idx[String(myCases()[0].id)];
    await fsp.writeFile(nodePath.join(h.folder, folder, 'case_data.json'), '{"photos": [tor');
    await fsp.writeFile(nodePath.join(h.folder, 'case_index.json'), '[1, 2');
    h.standin.log.clear();
    expect(await h.run()).toBe('completed');
    expect(storageRequests().length).toBeGreaterThan(0);
    const fresh = await index();
    expect(Object.keys(fresh).sort()).toEqual(
      myCases()
        .map((c) => String(c.id))
        .sort(),
    );
    for (const member of Object.values(fresh)) {
      expect(await exists(nodePath.join(h.folder, member.folder, 'case_data.json'))).toBe(true);
    }
  });

  it('reads every row of the four tables and every case past a server row cap, in a stable order', async () => {
    await h.close();
    h = await startHarness({ maxRows: 3 });
    expect(await h.run()).toBe('completed');
    expect(Object.keys(await index())).toHaveLength(myCases().length);
    const summary = await readJsonFile<{ hospitals: { payments: unknown[]; opd_ipd_consults: unknown[] }[] }>(
      nodePath.join(h.folder, 'hospitals_summary.json'),
    );
    const mine = (t: string) => rowsWhere(t, (r) => r.surgeon_id === h.userId).length;
    expect(summary.hospitals.flatMap((x) => x.payments)).toHaveLength(mine('payments'));
    expect(summary.hospitals.flatMap((x) => x.opd_ipd_consults)).toHaveLength(mine('opd_ipd_entries'));
    const reads = h.standin.log.filter((e) => e.route === 'rest:payments');
    expect(reads.length).toBeGreaterThan(2);
    expect(reads.every((e) => new URLSearchParams(e.search).get('order') === 'id.asc')).toBe(true);
    const cases = h.standin.log.filter((e) => e.route === 'rest:cases');
    expect(new URLSearchParams(cases[0].search).get('limit')).toBe('100');
    // Pages of at most 3 cases, then one that comes back empty.
    expect(cases).toHaveLength(Math.ceil(myCases().length / 3) + 1);
  });
});

describe('stops, failures and overlapping requests', () => {
  it('stops mid-photos with a consistent index, a record of the photos done and without the closing files', async () => {
    h.standin.faults.set('storage:*', { delayMs: 150 });
    const flag = { aborted: false };
    const outcome = await h.run(flag, (p) => {
      if (p.phase === 'media' && p.currentItem === 'photo_001.jpg') flag.aborted = true;
    });
    expect(outcome).toBe('stopped');
    expect(h.progress.some((p) => p.phase === 'revenue' || p.phase === 'done')).toBe(false);
    expect(await exists(nodePath.join(h.folder, 'revenue_summary.json'))).toBe(false);
    expect(await exists(nodePath.join(h.folder, 'hospitals_summary.json'))).toBe(true);
    // Every case is in the index before any case folder is made; only the first one's is.
    const idx = await index();
    expect(Object.keys(idx).sort()).toEqual(
      myCases()
        .map((c) => String(c.id))
        .sort(),
    );
    const made = await fsp.readdir(h.folder, { withFileTypes: true });
    const [{ folder }] = Object.values(idx);
    expect(made.filter((e) => e.isDirectory()).map((e) => e.name)).toEqual([folder]);
    const written = await fsp.readdir(nodePath.join(h.folder, folder, 'photos'));
    expect(written.length).toBeGreaterThan(0);
    // The record names the photos done so far: a later run takes them for the case's own.
    const record = JSON.parse(await fsp.readFile(nodePath.join(h.folder, folder, 'case_data.json'), 'utf8')) as {
      photos: { filename: string }[];
    };
    expect(record.photos.map((p) => p.filename).sort()).toEqual(written.sort());
    await expectConsistentIndex();
  });

  it('writes and reports nothing after a media item has failed', async () => {
    const c = caseWithMostPhotos();
    const [bad, ...others] = mediaRows('case_photos', c.id);
    expect(others.length).toBeGreaterThan(0);
    h.standin.faults.set('storage:*', { delayMs: 300 });
    h.standin.faults.set(`storage:${String(bad.file_path)}`, { status: 500, body: 'InternalError' });
    await expect(h.run()).rejects.toThrow(`photo ${String(bad.id)}: download failed with HTTP 500`);
    const calls = h.host.calls.length;
    const reports = h.progress.length;
    await sleep(700);
    expect(h.host.calls.length).toBe(calls);
    expect(h.progress.length).toBe(reports);
    await expectConsistentIndex();
  });

  // A body read into an error (patient names, notes, fees) travels only as a short single-line excerpt.
  it.each([
    ['half a case page', 'rest:cases', { malformedJson: true }, /^cases fetch: \[\{"/],
    [
      'a proxy error page',
      'rest:cases',
      { status: 502, body: `<html>\n<body>\n${'<p>Bad gateway</p>\n'.repeat(500)}</body>\n</html>\n` },
      /^cases fetch: <html> <body> <p>Bad gateway<\/p> <p>/,
    ],
    [
      'a key service message',
      'functions:get-user-dek',
      { status: 500, body: { error: `key service down\n${'trace line\n'.repeat(500)}` } },
      /^DEK fetch failed: .*native HTTP fallback failed: key service down trace line trace line .*…\. Backup found/,
    ],
  ])('%s ends the run with a short single-line error', async (_, route, fault, start) => {
    h.standin.faults.set(route, fault);
    const failure = await h.run().then(
      () => null,
      (e: unknown) => (e instanceof Error ? e.message : String(e)),
    );
    expect(failure).toMatch(start);
    expect(failure).not.toMatch(/[\r\n]/);
    expect(failure!.length).toBeLessThan(2 * ERROR_TEXT_LIMIT);
  });

  it('goes on with the next case while a record is written, and ends with the host error when that write fails', async () => {
    let failing: string | null = null;
    h.host.overrides['plugin:fs|write_text_file'] = async (args) => {
      const path = String(args.path);
      if (failing === null && path.endsWith('/case_data.json')) {
        failing = path;
        // Fails only once the run has gone on with its next host call.
        const seen = h.host.calls.length;
        while (h.host.calls.length === seen) await sleep(5);
        throw `cannot write ${path}: No space left on device`;
      }
      await fsp.writeFile(path, String(args.data));
      return null;
    };
    const failure = await h.run().catch((e: unknown) => e);
    expect(String((failure as Error).message)).toBe(`cannot write ${String(failing)}: No space left on device`);
    const calls = h.host.calls.length;
    const reports = h.progress.length;
    await sleep(300);
    expect(h.host.calls.length).toBe(calls);
    expect(h.progress.length).toBe(reports);
    expect(h.progress.some((p) => p.phase === 'revenue' || p.phase === 'done')).toBe(false);
    expect(await exists(nodePath.join(h.folder, 'revenue_summary.json'))).toBe(false);
  });

  it('never lets two runs work on one folder at once', async () => {
    h.standin.faults.set('storage:*', { delayMs: 20 });
    const events: string[] = [];
    const track = (name: string) => (p: { phase: string }) => events.push(`${name}:${p.phase}`);
    const flag = { aborted: false };
    await Promise.all([
      runBackup(h.folder, track('a'), flag, h.deps),
      runBackup(h.folder, track('b'), flag, h.deps),
      runBackup(`${h.folder}/`, track('c'), flag, h.deps),
    ]);
    const firstOf = (name: string) => events.findIndex((e) => e.startsWith(`${name}:`));
    const lastOf = (name: string) => events.findLastIndex((e) => e.startsWith(`${name}:`));
    expect(events[lastOf('a')]).toBe('a:done');
    expect(firstOf('b')).toBeGreaterThan(lastOf('a'));
    expect(firstOf('c')).toBeGreaterThan(lastOf('b'));
  });

  it('stops every run for sign-out, before any further backend request', async () => {
    h.standin.faults.set('storage:*', { delayMs: 200 });
    const running = h.run(undefined, (p) => {
      if (p.phase === 'media' && p.completedFiles === 0 && p.currentItem) void stopAllBackups();
    });
    expect(await running).toBe('stopped');
    const afterStop = h.standin.log.filter((e) => e.route.startsWith('rpc:'));
    expect(afterStop).toEqual([]);
    await expectConsistentIndex();
  });
});

describe('keys and the second path', () => {
  it('ends at the first encrypted media item when the backend holds no data key', async () => {
    h.standin.dataKeys.delete(h.userId);
    await expect(h.run()).rejects.toThrow(
      /^(photo|video) \S+: encrypted media cannot be decrypted because the DEK is unavailable$/,
    );
    expect(await exists(nodePath.join(h.folder, 'hospitals_summary.json'))).toBe(true);
  });

  it('asks for the data key through the host when the client call fails, with both messages when that fails too', async () => {
    h.standin.faults.set('functions:get-user-dek', { status: 500, body: { error: 'key service down' }, times: 1 });
    expect(await h.run()).toBe('completed');
    expect(h.host.calls.some((c) => c.command === 'plugin:http|fetch')).toBe(true);

    h.standin.faults.set('functions:get-user-dek', { status: 500, body: { error: 'key service down' }, times: 2 });
    await expect(h.run()).rejects.toThrow(
      'DEK fetch failed: Edge Function returned a non-2xx status code; native HTTP fallback failed: key service down. ' +
        'Backup found encrypted media with complete metadata, so it needs the DEK to decrypt those files.',
    );
  });

  /** How often each stored object was asked for. */
  const objectRequests = () => {
    const counts = new Map<string, number>();
    for (const e of h.standin.log.filter((e) => e.route.startsWith('storage:') && e.method === 'GET')) {
      counts.set(e.route, (counts.get(e.route) ?? 0) + 1);
    }
    return [...counts.values()];
  };

  it('tries a download a second time when the first try gets no answer at all', async () => {
    h.standin.faults.set('storage:*', { offline: true, times: 1 });
    expect(await h.run()).toBe('completed');
    expect(objectRequests().sort()).toEqual([
      ...objectRequests()
        .map(() => 1)
        .slice(1),
      2,
    ]);
  });

  it('fails on a connection reset mid-body without a second try and leaves no torn file', async () => {
    h.standin.faults.set('storage:*', { reset: true });
    await expect(h.run()).rejects.toThrow();
    expect(objectRequests().length).toBeGreaterThan(0);
    expect(objectRequests().every((n) => n === 1)).toBe(true);
    const tree = await treeOf(h.folder);
    expect([...tree.keys()].filter((p) => p.includes('/photos/') || p.includes('/videos/'))).toEqual([]);
  });
});
