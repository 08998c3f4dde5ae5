// Many short backups in a row in the real window, each with faults of its own
// on the stand-in: answers in another order than their requests, delays,
// bodies cut off mid-way, dropped connections, refusals. Every run must end,
// completed or failed in words; a run that shows no change of its progress or
// of the backend's requests for a minute has hung.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { assertWhole, button, pressSyncNow, revenueReads, startSession, stopSession } from './backup-support.mjs';
import { sleep } from './lib/desktop.mjs';
import { startBackend } from './lib/standin.mjs';

const RUNS = 24;
const HUNG_AFTER_MS = 60000;

/** A seeded sequence in [0, 1), so that a failing run can be replayed. */
function seeded(seed) {
  let state = seed;
  return () => (state = (state * 48271) % 2147483647) / 2147483647;
}

describe('backups in a row under faults', () => {
  let standin;
  const session = {};
  before(async () => {
    standin = await startBackend({ size: 'small' });
    await startSession(session, standin, standin.accounts[0]);
  });
  after(async () => {
    await stopSession(session);
    await standin?.close();
  });

  const account = () => standin.accounts[0];
  const objects = () => standin.media.filter((m) => m.userId === account().userId).map((m) => `storage:${m.filePath}`);
  const routes = ['functions:r2-photo-sign-download', 'functions:r2-sign-download', 'rest:cases', 'rest:hospitals'];

  /** This run's faults: answers reordered everywhere, and two of delay, cut-off body, dropped connection, refusal. */
  function injectFaults(random) {
    const pick = (list) => list[Math.floor(random() * list.length)];
    standin.faults.clear();
    standin.faults.set('storage:*', { jitterMs: 60 });
    standin.faults.set('functions:*', { jitterMs: 60 });
    const kinds = [{ delayMs: 200 + Math.floor(random() * 800) }, { reset: true }, { offline: true }, { status: 503 }];
    const injected = [];
    for (let k = 0; k < 2; k++) {
      const route = random() < 0.6 ? pick(objects()) : pick(routes);
      const fault = { ...pick(kinds), times: 1 };
      standin.faults.set(route, fault);
      injected.push(`${route} ${JSON.stringify(fault)}`);
    }
    return injected;
  }

  const screen = () =>
    session.app.driver.executeScript(
      `const p = document.querySelector('[role=progressbar]');
       const a = document.querySelector('[role=alert]');
       return { progress: p ? p.parentElement.innerText : '', alert: a ? a.innerText : null };`,
    );

  /** "Sync now" once; answers 'completed', or the failure's words. Throws if the run shows no change for a minute. */
  async function syncUnderWatch(injected) {
    const { app } = session;
    const ends = await pressSyncNow(app, standin);
    let seen = '';
    let changed = performance.now();
    for (;;) {
      await sleep(200);
      const { progress, alert } = await screen();
      const enabled = await app.driver.findElement(button('Sync now')).isEnabled();
      if (enabled && revenueReads(standin) > ends) return 'completed';
      if (enabled && alert) return alert;
      const now = `${standin.log.length} ${progress}`;
      if (now !== seen) [seen, changed] = [now, performance.now()];
      if (performance.now() - changed > HUNG_AFTER_MS) {
        const open = standin.log.filter((e) => e.doneAt === undefined).map((e) => e.route);
        assert.fail(`the run hung at "${progress}" (faults: ${injected.join('; ')}; requests unanswered: ${open.join(', ')})`);
      }
    }
  }

  it(`ends each of ${RUNS} runs, completed or failed in words, and the next one starts normally`, async () => {
    const { app, folder } = session;
    const random = seeded(24);
    const outcomes = [];
    for (let n = 0; n < RUNS; n++) {
      // Every other run starts from an empty folder, so that all media are fetched again.
      if (n % 2 === 0) for (const name of readdirSync(folder)) rmSync(join(folder, name), { recursive: true, force: true });
      const injected = injectFaults(random);
      const outcome = await syncUnderWatch(injected);
      assert.ok(outcome === 'completed' || (outcome.length > 0 && !/[\r\n]/.test(outcome)), `run ${n}: ${outcome}`);
      outcomes.push(outcome);
    }
    assert.equal(outcomes.length, RUNS);

    // Without faults, the next run completes and leaves a whole backup.
    standin.faults.clear();
    assert.equal(await syncUnderWatch([]), 'completed');
    assertWhole(folder);
    const alerts = await app.driver.findElements(By.css('[role="alert"]'));
    assert.equal(alerts.length, 0);
  });
});
