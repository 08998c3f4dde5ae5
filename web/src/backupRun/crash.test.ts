// @vitest-environment node
// Backup runs in a process of their own, killed with SIGKILL at random
// instants while the backend changes between the kills: what they leave must
// always be readable and right, and the next run must reach the tree of one
// uninterrupted run over the backend's final state.
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatJson } from '../backupFormat';
import { recordFaults, treeOf } from '../testing/backupHarness';
import { startStandin, type Standin } from '../testing/standin';
import { buildCrashWorker, runWorker as runWorkerOf, workerDir } from '../testing/crashWorker';
import { isTemporary } from '../testing/history/folderState';
import { KEPT_FOLDER } from './media';

const KILLS = 20;
const CHANGES_MODULE = new URL('../../../standin/src/changes.mjs', import.meta.url).href;
let standin: Standin;
let scratch: string;
let worker: string;

beforeAll(async () => {
  worker = await buildCrashWorker('crash');
  standin = await startStandin();
  // Slow object storage a little, so that the kills land in every phase of a run.
  standin.faults.set('storage:*', { delayMs: 25 });
  scratch = await fsp.mkdtemp(nodePath.join(workerDir, 'runs-'));
}, 120_000);

afterAll(async () => {
  await standin?.close();
  if (scratch) await fsp.rm(scratch, { recursive: true, force: true });
});

/** Runs the worker on `folder`; kills it `killAfterMs` after its run has begun, when given. */
const runWorker = (folder: string, killAfterMs?: number) => runWorkerOf(worker, standin, folder, { killAfterMs });

/** Every JSON file parses; every file a record names is there with its size and hash; no case is in two folders. */
async function expectWhole(folder: string) {
  for (const path of (await treeOf(folder)).keys()) {
    if (!isTemporary(path) && path.endsWith('.json'))
      JSON.parse(await fsp.readFile(nodePath.join(folder, path), 'utf8'));
  }
  expect(await recordFaults(folder)).toEqual([]);
}

/** The tree with the run times taken out of the JSON files, and without the case `ignored` (folder and index member). */
async function comparable(folder: string, ignored?: string): Promise<Map<string, string>> {
  const tree = await treeOf(folder);
  // Files set aside because no record named them are kept, but are no part of the backup.
  for (const path of tree.keys()) if (path.split('/').includes(KEPT_FOLDER)) tree.delete(path);
  for (const path of tree.keys()) {
    if (!path.endsWith('.json')) continue;
    const text = await fsp.readFile(nodePath.join(folder, path), 'utf8');
    tree.set(path, text.replace(/"downloaded_at": "[^"]*"/g, '"downloaded_at": "-"'));
  }
  const index = JSON.parse(tree.get('case_index.json') ?? '{}') as Record<string, { folder: string }>;
  const gone = ignored === undefined ? undefined : index[ignored];
  if (gone) {
    for (const path of tree.keys()) if (path.startsWith(`${gone.folder}/`)) tree.delete(path);
    delete index[ignored!];
    tree.set('case_index.json', formatJson(index));
  }
  return tree;
}

interface Changes {
  steps: { name: string; apply(): void }[];
  deletedCaseId: string;
  restore(): void;
}

describe('a backup killed at random instants while the backend changes', () => {
  it(`stays right at ${KILLS} kills and converges at the next run`, async () => {
    const { backupChanges } = (await import(/* @vite-ignore */ CHANGES_MODULE)) as {
      backupChanges: (standin: Standin, userId: string) => Changes;
    };
    const changes = backupChanges(standin, standin.accounts[0].userId);
    for (const step of changes.steps) step.apply();
    const reference = nodePath.join(scratch, 'reference');
    await fsp.mkdir(reference);
    const { ms } = await runWorker(reference);
    const expected = await comparable(reference);
    changes.restore();

    // Per sequence: a killed run before the changes and after each of them, then a run to the end.
    const perSequence = changes.steps.length + 1;
    let interrupted = 0;
    for (let i = 0; i < KILLS / perSequence; i++) {
      const folder = nodePath.join(scratch, `crashed-${i}`);
      await fsp.mkdir(folder);
      for (const step of [undefined, ...changes.steps]) {
        step?.apply();
        if (!(await runWorker(folder, Math.random() * ms)).finished) interrupted++;
        await expectWhole(folder);
      }
      expect((await runWorker(folder)).finished).toBe(true);
      await expectWhole(folder);
      expect(await comparable(folder, changes.deletedCaseId)).toEqual(expected);
      await fsp.rm(folder, { recursive: true });
      changes.restore();
    }
    expect(interrupted).toBeGreaterThanOrEqual(KILLS / 4);
  }, 300_000);
});
