// The backup benchmark (not a test): the full backup of the stand-in's large
// account in the real application beside a baseline of the same media work
// with standard tools, the transfers in flight, the peak memory, CPU and
// screen updates of the application's processes, and the unchanged re-run.
// Start it through ./run (Xvfb, own network namespace, the update counter).
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPid, button, firstSignIn, hospitalReads, revenueReads, runEnded, syncNowEnabled } from '../../e2e/backup-support.mjs';
import { startApp } from '../../e2e/lib/app.mjs';
import { startDesktop, waitFor } from '../../e2e/lib/desktop.mjs';
import { startBackend } from '../../e2e/lib/standin.mjs';
import { runBaseline } from './baseline.mjs';
import { inFlightShares, sampleProcesses, startFrameCounter } from './measure.mjs';

const size = process.argv[2] ?? 'large';

/**
 * Time of one run of the application: from its first table read to the end of
 * its revenue summary. `atBegin` runs once the run has begun.
 */
async function timedRun(app, standin, start, atBegin = async () => undefined) {
  const reads = hospitalReads(standin);
  const runs = revenueReads(standin);
  await start();
  await waitFor(() => hospitalReads(standin) > reads, { interval: 5, timeout: 60000, what: 'the run to start' });
  const begun = performance.now();
  await atBegin();
  await waitFor(() => revenueReads(standin) > runs, { interval: 5, timeout: 3600000, what: 'the run to end' });
  const ms = performance.now() - begun;
  await runEnded(app, standin, runs);
  return ms;
}

const mediaRequests = (standin, from) =>
  standin.log.slice(from).filter((e) => e.route.startsWith('storage:') || e.route.startsWith('functions:r2-')).length;

const standin = await startBackend({ size });
const account = standin.accounts[0];
const media = standin.media.filter((m) => m.userId === account.userId);
const bytes = media.reduce((n, m) => n + m.size, 0);
console.log(`account: ${media.length} media files, ${(bytes / 2 ** 20).toFixed(1)} MiB`);

const scratch = await mkdtemp(join(tmpdir(), 'kavlor-bench-backup-'));
const baseline = await runBaseline(standin, account, join(scratch, 'baseline'));
await rm(join(scratch, 'baseline'), { recursive: true, force: true });

const desktop = await startDesktop({ backend: standin });
const app = await startApp({ desktop });
try {
  const logFrom = standin.log.length;
  const frameCounter = await startFrameCounter(process.env.KAVLOR_BENCH_FRAMES);
  let framesFrom = 0;
  const processes = sampleProcesses(() => appPid(desktop.home));
  const full = await timedRun(
    app,
    standin,
    () => firstSignIn(app.driver, account),
    async () => (framesFrom = (await frameCounter?.count()) ?? 0),
  );
  const sampled = await processes.stop();
  const frames = frameCounter ? (await frameCounter.count()) - framesFrom : null;
  frameCounter?.stop();
  const shares = inFlightShares(standin.log.slice(logFrom));

  const rerunFrom = standin.log.length;
  await syncNowEnabled(app.driver);
  const rerun = await timedRun(app, standin, () => app.driver.findElement(button('Sync now')).click());
  const rerunMedia = mediaRequests(standin, rerunFrom);

  const row = (name, value) => console.log(`${name.padEnd(38)} ${value}`);
  const percent = (x) => `${(100 * x).toFixed(0)} %`;
  row('baseline (curl x4 + node crypto)', `${(baseline.ms / 1000).toFixed(2)} s`);
  row('application, full backup', `${(full / 1000).toFixed(2)} s`);
  row('ratio application / baseline', `${(full / baseline.ms).toFixed(2)} (goal <= 1.5)`);
  if (shares) {
    row(
      'media phase, transfers in flight',
      `0: ${percent(shares.none)}, 1-3: ${percent(shares.some)}, 4: ${percent(shares.four)} ` +
        `(mean ${shares.mean.toFixed(2)} over ${(shares.ms / 1000).toFixed(1)} s)`,
    );
  }
  row('peak PSS, application processes', `${(sampled.peakPssKiB / 1024).toFixed(0)} MiB`);
  const cpuTotal = sampled.cpu.reduce((n, [, s]) => n + s, 0);
  row('CPU of the application processes', `${cpuTotal.toFixed(1)} s`);
  for (const [name, seconds] of sampled.cpu.slice(0, 10)) row(`  ${name}`, `${seconds.toFixed(1)} s`);
  // Software GL (llvmpipe), the web process's compositor thread ("…eadedCompositor") and its Skia workers.
  const compositing = sampled.cpu.filter(([name]) => /llvmpipe|Compositor|Skia/.test(name)).reduce((n, [, s]) => n + s, 0);
  row('  of which compositing', `${compositing.toFixed(1)} s = ${((100 * compositing) / cpuTotal).toFixed(0)} %`);
  row('screen updates during the run', frames === null ? 'not measured' : `${frames} = ${((1000 * frames) / full).toFixed(1)} a second`);
  row('unchanged re-run', `${(rerun / 1000).toFixed(2)} s = ${((100 * rerun) / full).toFixed(1)} % of the full run (goal <= 5 %)`);
  row('media requests of the re-run', `${rerunMedia} (goal 0)`);
} finally {
  await app.stop();
  await desktop.stop();
  await standin.close();
  await rm(scratch, { recursive: true, force: true });
}
