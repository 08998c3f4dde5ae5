// The backup run in a process of its own (backupCrashWorker.ts, built once per
// test file), killed with SIGKILL at an instant or at a host call.
import { spawn } from 'node:child_process';
import * as nodePath from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import type { Standin } from './standin';
import type { NodeHostOptions } from './nodeHost';

const here = nodePath.dirname(fileURLToPath(import.meta.url));
/** Where test files build their workers and keep their scratch folders. */
export const workerDir = nodePath.join(here, '../../node_modules/.cache/kavlor-crash-worker');

/** Builds the worker into a folder of `workerDir` named `name` (one per test file); answers its path. */
export async function buildCrashWorker(name: string): Promise<string> {
  const outDir = nodePath.join(workerDir, name);
  await build({
    configFile: false,
    logLevel: 'silent',
    build: {
      ssr: nodePath.join(here, 'backupCrashWorker.ts'),
      outDir,
      emptyOutDir: true,
      rollupOptions: { output: { entryFileNames: 'worker.mjs' } },
    },
  });
  return nodePath.join(outDir, 'worker.mjs');
}

/** The worker ended with an error: its run failed when `runStarted`, else the worker itself. */
export class WorkerFailed extends Error {
  constructor(
    message: string,
    readonly runStarted: boolean,
  ) {
    super(message);
  }
}

export interface WorkerRun {
  /** Kills the process this long after its run has begun. */
  killAfterMs?: number;
  /** The process kills itself as it makes this host call (as `callCounter` counts). */
  killAt?: { call: number; of?: string };
  host?: NodeHostOptions;
  /** The run's clock, fixed. */
  now?: Date;
}

/**
 * Runs the worker (built by `buildCrashWorker`) on `folder` as the standin's first account. Answers whether
 * the run finished, and how long it took from its beginning.
 */
export function runWorker(
  worker: string,
  standin: Standin,
  folder: string,
  { killAfterMs, killAt, host, now }: WorkerRun = {},
): Promise<{ finished: boolean; ms: number }> {
  const account = standin.accounts[0];
  const options = JSON.stringify({ host, killAt, now: now?.toISOString() });
  let started = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const child = spawn(
    process.execPath,
    [worker, standin.url, standin.anonKey, account.email, account.password, folder, options],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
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
      if (signal === 'SIGKILL' || code === 0)
        resolve({ finished: out.includes('done'), ms: performance.now() - started });
      else reject(new WorkerFailed(`worker ended with ${code}: ${err}`, started > 0));
    });
  });
}
