// A backup in the real window killed with SIGKILL at random instants: every
// file left behind is whole, and the next run reaches the tree of a run that
// was never interrupted.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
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

  it(`stays whole when killed at ${KILLS} random instants and converges at the next run`, async () => {
    // Object storage a little slow, so that the kills land in every phase of a run.
    standin.faults.set('storage:*', { delayMs: 25 });
    desktop = await startDesktop({ backend: standin });
    // Sign in once under WebDriver (session kept); the run after the folder is confirmed is the reference.
    const app = await startApp({ desktop });
    const reads = hospitalReads(standin);
    const started = waitFor(() => hospitalReads(standin) > reads && Date.now(), { timeout: 60000, what: 'the first run' });
    await firstSignIn(app.driver, standin.accounts[0]);
    const begun = await started;
    await runEnded(app, standin, 0);
    const runMs = Date.now() - begun;
    await app.stop();
    const folder = join(desktop.appLocalData, 'backup');
    const expected = comparable(folder);

    /** Launches the application on its own; its kept session shows the Sync screen, whose rule starts a run. */
    async function launchRun() {
      const readsBefore = hospitalReads(standin);
      const launched = desktop.launch();
      await waitFor(() => hospitalReads(standin) > readsBefore, { timeout: 20000, what: 'the automatic run' });
      return launched;
    }
    // Each sequence starts from an empty folder: the revenue summary is the last file a complete run writes.
    const completed = () => existsSync(join(folder, 'revenue_summary.json'));

    let kills = 0;
    while (kills < KILLS) {
      for (const entry of readdirSync(folder)) rmSync(join(folder, entry), { recursive: true });
      // A first run killed, then the runs that pick up after it killed too.
      for (let i = 0; i < 4 && !completed() && kills < KILLS; i++) {
        const run = await launchRun();
        await sleep(Math.random() * runMs);
        run.child.kill('SIGKILL');
        await run.exited;
        kills++;
        assertWhole(folder);
      }
      if (!completed()) {
        const run = await launchRun();
        await waitFor(completed, { timeout: 30000, what: 'the run after the kills to complete' });
        run.child.kill('SIGKILL');
        await run.exited;
      }
      assertWhole(folder);
      assert.deepEqual(comparable(folder), expected);
    }
  });
});
