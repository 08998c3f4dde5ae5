// @vitest-environment node
// Backup runs in a process of their own, killed with SIGKILL at random
// instants: what they leave must always be readable and whole, and the next
// run must reach the same tree as a run that was never interrupted.
import { spawn } from 'node:child_process';
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CaseRecord } from '../backupFormat';
import { startStandin, treeOf, type Standin } from '../testing/backupHarness';

const KILLS = 20;
const here = nodePath.dirname(fileURLToPath(import.meta.url));
const workerDir = nodePath.join(here, '../../node_modules/.cache/kavlor-crash-worker');
let standin: Standin;
let scratch: string;

beforeAll(async () => {
  await build({
    configFile: false,
    logLevel: 'silent',
    build: { ssr: nodePath.join(here, '../testing/backupCrashWorker.ts'), outDir: workerDir, emptyOutDir: true, rollupOptions: { output: { entryFileNames: 'worker.mjs' } } },
  });
  standin = await startStandin();
  // Slow object storage a little, so that the kills land in every phase of a run.
  standin.faults.set('storage:*', { delayMs: 25 });
  scratch = await fsp.mkdtemp(nodePath.join(workerDir, 'runs-'));
}, 120_000);

afterAll(async () => {
  await standin?.close();
  if (scratch) await fsp.rm(scratch, { recursive: true, force: true });
});

/**
 * Runs the worker on `folder`; kills it `killAfterMs` after its run has begun, when given.
 * Answers whether the run finished, and how long it took from its beginning.
 */
function runWorker(folder: string, killAfterMs?: number): Promise<{ finished: boolean; ms: number }> {
  const account = standin.accounts[0];
  let started = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const child = spawn(process.execPath, [nodePath.join(workerDir, 'worker.mjs'), standin.url, standin.anonKey, account.email, account.password, folder], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => {
    out += String(d);
    if (!started && out.includes('started')) {
      started = performance.now();
      if (killAfterMs !== undefined) timer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
    }
  });
  child.stderr.on('data', (d) => (err += String(d)));
  return new Promise((resolve, reject) => {
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (signal === 'SIGKILL' || code === 0) resolve({ finished: out.includes('done'), ms: performance.now() - started });
      else reject(new Error(`worker ended with ${code}: ${err}`));
    });
  });
}

const isTemporary = (path: string) => nodePath.basename(path).startsWith('.') && nodePath.basename(path).includes('.tmp-');

/** Every JSON file parses and every media file matches its record's size and hash. */
async function expectWhole(folder: string) {
  const tree = await treeOf(folder);
  const sizes = new Map<string, number>();
  for (const path of tree.keys()) sizes.set(path, (await fsp.stat(nodePath.join(folder, path))).size);
  for (const [path] of tree) {
    if (isTemporary(path) || !path.endsWith('.json')) continue;
    const text = await fsp.readFile(nodePath.join(folder, path), 'utf8');
    const parsed = JSON.parse(text) as CaseRecord;
    if (!path.endsWith('case_data.json')) continue;
    const caseFolder = nodePath.dirname(path);
    for (const [list, sub] of [
      [parsed.photos, 'photos'],
      [parsed.videos, 'videos'],
    ] as const) {
      for (const entry of list) {
        const file = nodePath.join(caseFolder, sub, entry.filename);
        if (entry.skipped || !tree.has(file)) continue;
        expect(tree.get(file)).toBe(entry.file_hash);
        expect(sizes.get(file)).toBe(entry.file_size);
      }
    }
  }
}

/** The tree with the run times taken out of the JSON files. */
async function comparable(folder: string): Promise<Map<string, string>> {
  const tree = await treeOf(folder);
  for (const path of tree.keys()) {
    if (!path.endsWith('.json')) continue;
    const text = await fsp.readFile(nodePath.join(folder, path), 'utf8');
    tree.set(path, text.replace(/"downloaded_at": "[^"]*"/g, '"downloaded_at": "-"'));
  }
  return tree;
}

describe('a backup killed at random instants', () => {
  it(`stays whole at ${KILLS} kills and converges at the next run`, async () => {
    const reference = nodePath.join(scratch, 'reference');
    await fsp.mkdir(reference);
    const { ms } = await runWorker(reference);
    const expected = await comparable(reference);

    let interrupted = 0;
    for (let i = 0; i < KILLS / 2; i++) {
      const folder = nodePath.join(scratch, `crashed-${i}`);
      await fsp.mkdir(folder);
      // A first run killed, then the run that picks up after it killed too.
      for (const kill of [Math.random() * ms, Math.random() * ms]) {
        if (!(await runWorker(folder, kill)).finished) interrupted++;
        await expectWhole(folder);
      }
      expect((await runWorker(folder)).finished).toBe(true);
      await expectWhole(folder);
      expect(await comparable(folder)).toEqual(expected);
      await fsp.rm(folder, { recursive: true });
    }
    expect(interrupted).toBeGreaterThanOrEqual(KILLS / 4);
  }, 300_000);
});
