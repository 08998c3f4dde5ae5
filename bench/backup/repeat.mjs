// Full backups in a row in one session of the application (not a test): each
// run starts from an empty backup folder; a run that shows no change of its
// progress or of the stand-in's request log for `--stuck` seconds counts as
// stuck (its progress and the unanswered requests are printed, the
// application is started afresh). `--faults`: a few random delays and resets of the
// stand-in's answers per run. Start it through ./repeat.
//   node repeat.mjs <size> <runs> [--faults] [--stuck SECONDS]
import { readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { button, firstSignIn, hospitalReads, revenueReads } from '../../e2e/backup-support.mjs';
import { startApp } from '../../e2e/lib/app.mjs';
import { sleep, startDesktop, waitFor } from '../../e2e/lib/desktop.mjs';
import { startBackend } from '../../e2e/lib/standin.mjs';

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { faults: { type: 'boolean' }, stuck: { type: 'string' } },
});
const [size = 'large', runsText = '100'] = positionals;
const runs = Number(runsText);
const stuckMs = 1000 * Number(values.stuck ?? 600);

const standin = await startBackend({ size });
const account = standin.accounts[0];
const media = standin.media.filter((m) => m.userId === account.userId);
const routes = ['functions:r2-photo-sign-download', 'functions:r2-sign-download', 'rest:cases', 'rest:*'];

/** A few faults of this run: delays, resets mid-body, a dropped connection, on random routes and objects. */
function injectFaults(random) {
  standin.faults.clear();
  const pick = (list) => list[Math.floor(random() * list.length)];
  const delay = () => ({ delayMs: 50 + Math.floor(random() * 1500) });
  for (let i = 0; i < 4; i++) {
    const route = random() < 0.5 ? pick(routes) : `storage:${pick(media).filePath}`;
    const kind = pick([delay(), delay(), delay(), { reset: true }, { offline: true }, { status: 503 }]);
    standin.faults.set(route, { ...kind, times: 1 });
  }
  // Answers out of order: every object request waits a random time of its own.
  standin.faults.set('storage:*', { delayMs: Math.floor(random() * 40) });
}

let seed = 1;
const random = () => (seed = (seed * 48271) % 2147483647) / 2147483647;

const desktop = await startDesktop({ backend: standin });
let app = await startApp({ desktop });
const folder = join(desktop.appLocalData, 'backup');
const tally = { completed: 0, failed: 0, stuck: 0 };

async function progressText() {
  try {
    return await app.driver.executeScript(
      'const p = document.querySelector("[role=progressbar]"); return p ? p.parentElement.innerText : "";',
    );
  } catch {
    return '';
  }
}

async function alertText() {
  return app.driver.executeScript('const a = document.querySelector("[role=alert]"); return a ? a.innerText : null;');
}

try {
  for (let n = 1; n <= runs; n++) {
    if (values.faults) injectFaults(random);
    const reads = hospitalReads(standin);
    const ends = revenueReads(standin);
    const started = performance.now();
    if (n === 1) await firstSignIn(app.driver, account);
    else {
      for (const name of await readdir(folder)) await rm(join(folder, name), { recursive: true, force: true });
      await waitFor(async () => (await app.driver.findElement(button('Sync now'))).isEnabled(), { timeout: 60000 });
      await app.driver.findElement(button('Sync now')).click();
    }
    await waitFor(() => hospitalReads(standin) > reads, {
      timeout: 60000,
      what: 'the run to start',
    });
    let lastChange = performance.now();
    let seen = '';
    let outcome = null;
    while (!outcome) {
      await sleep(500);
      const now = `${standin.log.length} ${await progressText()}`;
      if (now !== seen) {
        seen = now;
        lastChange = performance.now();
      }
      const enabled = await app.driver
        .findElement(button('Sync now'))
        .isEnabled()
        .catch(() => false);
      if (enabled && revenueReads(standin) > ends) outcome = 'completed';
      else if (enabled) outcome = (await alertText()) ? 'failed' : null;
      else if (performance.now() - lastChange > stuckMs) outcome = 'stuck';
    }
    tally[outcome] += 1;
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    console.log(
      `run ${n}: ${outcome} in ${seconds} s ${outcome === 'failed' ? JSON.stringify(await alertText()) : ''}`,
    );
    if (outcome === 'stuck') {
      console.log('progress:', seen);
      const open = standin.log.filter((e) => e.doneAt === undefined).map((e) => e.route);
      console.log('requests unanswered:', open.join(', ') || 'none');
      await app.stop();
      app = await startApp({ desktop });
      await waitFor(async () => (await app.driver.findElements(button('Sync now'))).length > 0, { timeout: 60000 });
    }
  }
} finally {
  console.log(`of ${runs} runs: ${tally.completed} completed, ${tally.failed} failed, ${tally.stuck} stuck`);
  await app.stop();
  await desktop.stop();
  await standin.close();
}
