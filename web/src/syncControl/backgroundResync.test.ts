// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { runBackup, stopAllBackups, type AbortFlag } from '../backupRun';
import { startHarness, type Harness } from '../testing/backupHarness';
import { backgroundResync, createResyncBookkeeping, type ResyncShell } from './backgroundResync';

function shellWith(run: ResyncShell['run'], folder = '/backup') {
  const syncing: boolean[] = [];
  const shell = {
    bookkeeping: createResyncBookkeeping(),
    backupFolder: () => folder,
    setSyncing: (s: boolean) => syncing.push(s),
    clearPendingEdits: vi.fn(),
    setBackupStatus: vi.fn(),
    run,
  };
  return { shell, syncing };
}

function controlledRuns() {
  const pending: { flag: AbortFlag; finish(outcome: unknown, fails?: boolean): void }[] = [];
  const run = vi.fn(
    (_f: string, _p: unknown, flag: AbortFlag) =>
      new Promise<unknown>((resolve, reject) =>
        pending.push({
          flag,
          finish: (outcome, fails) => (fails ? reject(new Error(String(outcome))) : resolve(outcome)),
        }),
      ),
  );
  return { run, pending };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('the background re-sync', () => {
  it('runs exactly once more after requests during a run, then empties the pending edits', async () => {
    const { run, pending } = controlledRuns();
    const { shell, syncing } = shellWith(run);
    const first = backgroundResync(shell);
    await tick();
    expect(syncing).toEqual([true]);
    await Promise.all([backgroundResync(shell), backgroundResync(shell), backgroundResync(shell)]);
    expect(run).toHaveBeenCalledTimes(1);
    pending[0].finish('completed');
    await tick();
    expect(run).toHaveBeenCalledTimes(2);
    expect(shell.clearPendingEdits).not.toHaveBeenCalled();
    expect(pending[1].flag.aborted).toBe(false);
    pending[1].finish('boom', true);
    await first;
    expect(run).toHaveBeenCalledTimes(2);
    expect(shell.clearPendingEdits).toHaveBeenCalledTimes(1);
    expect(syncing).toEqual([true, false, true, false]);
  });

  it('does nothing without a backup folder', async () => {
    const { run } = controlledRuns();
    const { shell, syncing } = shellWith(run, '');
    await backgroundResync(shell);
    expect(run).not.toHaveBeenCalled();
    expect(syncing).toEqual([]);
  });
});

describe('the background re-sync against the stand-in', () => {
  let h: Harness;
  afterEach(async () => {
    await h.close();
  });

  it('waits for a run already on the folder instead of being dropped, and keeps the flag up until both end', async () => {
    h = await startHarness();
    const { shell, syncing } = shellWith(undefined, h.folder);
    shell.run = (folder, onProgress, flag) => runBackup(folder, onProgress, flag, h.deps);
    const screenRun = h.run();
    await tick();
    await Promise.all([screenRun, backgroundResync(shell)]);
    expect(h.standin.log.filter((e) => e.route === 'rpc:get_revenue_summary_metrics')).toHaveLength(2);
    expect(shell.clearPendingEdits).toHaveBeenCalledTimes(1);
    expect(syncing).toEqual([true, false]);
  });

  it('ends for sign-out without emptying the pending edits or running again', async () => {
    h = await startHarness();
    h.standin.faults.set('storage:*', { delayMs: 200 });
    const { shell } = shellWith(undefined, h.folder);
    shell.run = (folder, onProgress, flag) => runBackup(folder, onProgress, flag, h.deps);
    const background = backgroundResync(shell);
    await new Promise((r) => setTimeout(r, 150));
    await backgroundResync(shell);
    expect(shell.bookkeeping.rerunRequested).toBe(true);
    await stopAllBackups();
    await background;
    expect(shell.clearPendingEdits).not.toHaveBeenCalled();
    expect(shell.bookkeeping).toMatchObject({ backgroundRunning: false, rerunRequested: false });
  });
});
