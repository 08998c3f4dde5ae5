// @vitest-environment node
// Every wait of a run ends: a host call or backend request that never answers
// ends the run in words naming the step; Cancel and sign-out end it whatever
// the host does; nothing of an ended run reaches the folder afterwards.
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { activeBackupCount, stopAllBackups } from './exclusive';
import { caseRecords, recordFaults, startHarness, type Harness } from '../testing/backupHarness';
import { holdFirst } from '../testing/hostFaults';

let h: Harness;
beforeEach(async () => {
  h = await startHarness();
});
afterEach(async () => {
  await h.close();
});

const BOUND = 1500;
type Row = Record<string, unknown>;
const myCases = () => h.standin.tables.cases.filter((c) => c.surgeon_id === h.userId);
const photosOf = (caseId: unknown) => h.standin.tables.case_photos.filter((p) => p.case_id === caseId);
const isCaseFolder = (path: unknown) => nodePath.dirname(String(path)) === h.folder && !String(path).endsWith('.json');

/** A case with at least two photos, after a first completed run. */
async function caseWithTwoPhotos(): Promise<Row> {
  expect(await h.run()).toBe('completed');
  return myCases().find((c) => photosOf(c.id).length >= 2)!;
}

/** Makes a wait of the next run never end; answers the words the run is expected to end with. */
type Stuck = () => Promise<RegExp>;

const never = (command: string, pick: (a: Row) => boolean, binary = false) => holdFirst(h, command, binary, pick);

const stuckCases: [string, Stuck][] = [
  [
    'the listing of a case folder',
    async () => {
      never('plugin:fs|read_dir', (a) => isCaseFolder(a.path));
      return /^no answer for 1500 ms while listing the folder .*\/backup\/[^/]+; the backup was stopped$/;
    },
  ],
  [
    'making a media folder',
    async () => {
      never('plugin:fs|mkdir', (a) => String(a.path).endsWith('/photos'));
      return /^no answer for 1500 ms while making the folder .*\/photos; the backup was stopped$/;
    },
  ],
  [
    'the letter-case test of the folder',
    async () => {
      never('plugin:fs|exists', (a) => String(a.path).endsWith('/HOSPITALS_SUMMARY.JSON'));
      return /^no answer for 1500 ms while testing whether .*HOSPITALS_SUMMARY\.JSON exists; the backup was stopped$/;
    },
  ],
  [
    'the write of the index',
    async () => {
      never('plugin:fs|write_text_file', (a) => String(a.path).endsWith('/case_index.json'));
      return /^no answer for 1500 ms while writing .*\/case_index\.json; the backup was stopped$/;
    },
  ],
  [
    'the rename of a shifted photo',
    async () => {
      const c = await caseWithTwoPhotos();
      h.standin.db.remove('case_photos', photosOf(c.id)[0]);
      never('plugin:fs|rename', (a) => String(a.oldPath).endsWith('/photos/photo_002.jpg'));
      return /^no answer for 1500 ms while renaming .*\/photos\/photo_002\.jpg to .*\/photos\/photo_001\.jpg; the backup was stopped$/;
    },
  ],
  [
    'the first record write of a moved case',
    async () => {
      const c = await caseWithTwoPhotos();
      h.standin.db.replace('cases', c, { ...c, case_date: '2031-02-03' });
      never('plugin:fs|write_text_file', (a) => /\/2031-02-03_[^/]*\/case_data\.json$/.test(String(a.path)));
      return /^no answer for 1500 ms while writing .*\/2031-02-03_[^/]*\/case_data\.json; the backup was stopped$/;
    },
  ],
  [
    'a page of the case query',
    async () => {
      h.standin.faults.set('rest:cases', { delayMs: 20 * BOUND, times: 1 });
      return /^no answer for 1500 ms while reading the table cases; the backup was stopped$/;
    },
  ],
  [
    'a revenue procedure',
    async () => {
      h.standin.faults.set('rpc:get_monthly_revenue_breakdown', { delayMs: 20 * BOUND, times: 1 });
      return /^no answer for 1500 ms while calling the procedure get_monthly_revenue_breakdown; the backup was stopped$/;
    },
  ],
];

describe('a wait without an answer', () => {
  it.each(stuckCases)('at %s ends the run in words', async (_, makeStuck) => {
    const message = await makeStuck();
    await expect(h.run(undefined, undefined, BOUND)).rejects.toThrow(message);
    expect(activeBackupCount()).toBe(0);
  });
});

describe('a stop while the host does not answer', () => {
  // The bound is the application's (10 minutes): only the stop can end these runs.
  it.each<[string, (flag: { aborted: boolean }) => Promise<void>]>([
    [
      'Cancel',
      async (flag) => {
        flag.aborted = true;
      },
    ],
    ['sign-out', () => stopAllBackups()],
  ])('%s ends the run and leaves no run active', async (_, stop) => {
    const held = never('plugin:fs|read_dir', (a) => isCaseFolder(a.path));
    const flag = { aborted: false };
    const outcome = h.run(flag);
    await held.reached;
    await stop(flag);
    await expect(outcome).resolves.toBe('stopped');
    expect(activeBackupCount()).toBe(0);
  });
});

describe('an ended run', () => {
  it('removes nothing more once its prune was cut off', async () => {
    const c = await caseWithTwoPhotos();
    const records = await caseRecords(h.folder);
    const folder = [...records].find(([, r]) => r.case_id === c.id)![0];
    const photos = nodePath.join(h.folder, folder, 'photos');
    const before = (await fsp.readdir(photos)).sort();
    // The backend no longer lists the case's photos: the prune removes their files.
    for (const row of h.standin.tables.case_photos.filter((r) => r.case_id === c.id))
      h.standin.db.remove('case_photos', row);
    const held = never('plugin:fs|remove', (a) => String(a.path).endsWith(`/${before[0]}`));

    await expect(h.run(undefined, undefined, BOUND)).rejects.toThrow(/the backup was stopped$/);
    held.release();
    await held.done;
    // The held removal and those after it never reach the folder.
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect((await fsp.readdir(photos)).sort()).toEqual(before);
  });

  it('never writes a record over that of the run after it', async () => {
    const held = never('plugin:fs|write_text_file', (a) => String(a.path).endsWith('/case_data.json'));
    await expect(h.run(undefined, undefined, BOUND)).rejects.toThrow(/the backup was stopped$/);
    const path = String(held.args()!.path);
    expect(await h.run()).toBe('completed');
    const written = await fsp.readFile(path, 'utf8');

    held.release();
    await held.done;
    expect(await fsp.readFile(path, 'utf8')).toBe(written);
    expect(await recordFaults(h.folder)).toEqual([]);
  });
});
