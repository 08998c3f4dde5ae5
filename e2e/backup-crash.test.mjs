// A backup in the real window killed with SIGKILL at random instants while
// the backend changes between the kills: every record left behind names
// right files, no case is in two folders, and the next run reaches the tree
// of one uninterrupted run over the backend's final state.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { backupChanges } from '../standin/src/changes.mjs';
import { assertWhole, comparable, firstSignIn, hospitalReads, runEnded } from './backup-support.mjs';
import { startApp } from './lib/app.mjs';
import { sleep, startDesktop, waitFor } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const KILLS = 20;

describe('backup killed in the window', () => {
  let standin;
  let desktop;
  before(async () => {
    standin = await startBackend({ size: 'small' });
  });
  after(async () => {
    await desktop?.stop();
    await standin?.close();
  });

  it(`stays right when killed at ${KILLS} random instants while the backend changes, and converges at the next run`, async () => {
    // Object storage a little slow, so that the kills land in every phase of a run.
    standin.faults.set('storage:*', { delayMs: 25 });
    desktop = await startDesktop({ backend: standin });
    // Sign in once under WebDriver (session kept); the run after the folder is confirmed gives a run's length.
    const app = await startApp({ desktop });
    const reads = hospitalReads(standin);
    const started = waitFor(() => hospitalReads(standin) > reads && Date.now(), { timeout: 60000, what: 'the first run' });
    await firstSignIn(app.driver, standin.accounts[0]);
    const begun = await started;
    await runEnded(app, standin, 0);
    const runMs = Date.now() - begun;
    await app.stop();
    const folder = join(desktop.appLocalData, 'backup');
    const changes = backupChanges(standin, standin.accounts[0].userId);

    const revenueSummary = join(folder, 'revenue_summary.json');
    const completed = () => existsSync(revenueSummary);
    const empty = () => {
      for (const entry of readdirSync(folder)) rmSync(join(folder, entry), { recursive: true });
    };
    /**
     * Launches the application on its own; its kept session shows the Sync
     * screen, whose rule starts a run (once the last complete run's revenue
     * summary, which the rule goes by, is taken away).
     */
    async function launchRun() {
      rmSync(revenueSummary, { force: true });
      const readsBefore = hospitalReads(standin);
      const launched = desktop.launch();
      await waitFor(() => hospitalReads(standin) > readsBefore, { timeout: 20000, what: 'the automatic run' });
      return launched;
    }
    async function kill(run) {
      run.child.kill('SIGKILL');
      await run.exited;
    }
    async function runToEnd() {
      const run = await launchRun();
      await waitFor(completed, { timeout: 30000, what: 'the run to complete' });
      await kill(run);
    }

    // The reference: one uninterrupted run over the final state, from an empty folder.
    for (const step of changes.steps) step.apply();
    empty();
    await runToEnd();
    const expected = comparable(folder);
    changes.restore();

    let kills = 0;
    while (kills < KILLS) {
      empty();
      // A killed run before the changes and after each of them, then a run to the end.
      for (const step of [undefined, ...changes.steps]) {
        step?.apply();
        const run = await launchRun();
        await sleep(Math.random() * runMs);
        await kill(run);
        kills++;
        assertWhole(folder);
      }
      await runToEnd();
      assertWhole(folder);
      assert.deepEqual(comparable(folder, changes.deletedCaseId), expected);
      changes.restore();
    }
  });
});
