// The backup benchmark (not a test): the full backup of the stand-in's large
// account in the real application beside a baseline of the same media work
// with standard tools, the peak memory of the application's processes, and
// the unchanged re-run. Start it through ./run (Xvfb, own network namespace).
import { readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPid, button, firstSignIn, hospitalReads, revenueReads, runEnded, syncNowEnabled } from '../../e2e/backup-support.mjs';
import { startApp } from '../../e2e/lib/app.mjs';
import { sleep, startDesktop, waitFor } from '../../e2e/lib/desktop.mjs';
import { startBackend } from '../../e2e/lib/standin.mjs';
import { runBaseline } from './baseline.mjs';

const size = process.argv[2] ?? 'large';

/** Resident memory (KiB) of a process and all its descendants. */
function treeRss(rootPid) {
  const parents = new Map();
  const rss = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      parents.set(Number(pid), Number(/^PPid:\s+(\d+)/m.exec(status)[1]));
      rss.set(Number(pid), Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0));
    } catch {
      // ended meanwhile
    }
  }
  let total = 0;
  const walk = (pid) => {
    total += rss.get(pid) ?? 0;
    for (const [child, parent] of parents) if (parent === pid) walk(child);
  };
  walk(rootPid);
  return total;
}

function sampleMemory(home) {
  let peak = 0;
  let stopped = false;
  const loop = (async () => {
    while (!stopped) {
      const pid = appPid(home);
      if (pid) peak = Math.max(peak, treeRss(pid));
      await sleep(100);
    }
  })();
  return {
    async stop() {
      stopped = true;
      await loop;
      return peak;
    },
  };
}

/** Time of one run of the application: from its first table read to the end of its revenue summary. */
async function timedRun(app, standin, start) {
  const reads = hospitalReads(standin);
  const runs = revenueReads(standin);
  await start();
  await waitFor(() => hospitalReads(standin) > reads, { interval: 5, timeout: 60000, what: 'the run to start' });
  const begun = performance.now();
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
  const memory = sampleMemory(desktop.home);
  const full = await timedRun(app, standin, () => firstSignIn(app.driver, account));
  const peakKiB = await memory.stop();

  const logFrom = standin.log.length;
  await syncNowEnabled(app.driver);
  const rerun = await timedRun(app, standin, () => app.driver.findElement(button('Sync now')).click());
  const rerunMedia = mediaRequests(standin, logFrom);

  const row = (name, value) => console.log(`${name.padEnd(34)} ${value}`);
  row('baseline (curl x4 + node crypto)', `${(baseline.ms / 1000).toFixed(2)} s`);
  row('application, full backup', `${(full / 1000).toFixed(2)} s`);
  row('ratio application / baseline', `${(full / baseline.ms).toFixed(2)} (goal <= 1.5)`);
  row('peak memory, application processes', `${(peakKiB / 1024).toFixed(0)} MiB`);
  row('unchanged re-run', `${(rerun / 1000).toFixed(2)} s = ${((100 * rerun) / full).toFixed(1)} % of the full run (goal <= 5 %)`);
  row('media requests of the re-run', `${rerunMedia} (goal 0)`);
} finally {
  await app.stop();
  await desktop.stop();
  await standin.close();
  await rm(scratch, { recursive: true, force: true });
}
