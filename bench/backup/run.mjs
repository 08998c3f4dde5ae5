// The backup benchmark (not a test): the full backup of the stand-in's large
// account in the real application beside a baseline of the same media work
// with standard tools, the transfers in flight, the peak memory, CPU and
// screen updates of the application's processes, and the unchanged re-run.
// Start it through ./run (Xvfb, own network namespace, the update counter):
//   run [small|demo|large] [--rtt MS --mbit MBIT [--setup ROUND_TRIPS]] [--no-sampling]
// With --rtt or --mbit every client reaches the stand-in through a modelled link.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { appPid, button, firstSignIn, hospitalReads, revenueReads, runEnded, syncNowEnabled } from '../../e2e/backup-support.mjs';
import { startApp } from '../../e2e/lib/app.mjs';
import { startDesktop, waitFor } from '../../e2e/lib/desktop.mjs';
import { backendPort, startBackend, storagePort } from '../../e2e/lib/standin.mjs';
import { runBaseline, runCaseOrderBaseline } from './baseline.mjs';
import { idleShare, startLink } from './link.mjs';
import { caseRequests, inFlightShares, sampleProcesses, startFrameCounter } from './measure.mjs';

const { values: flags, positionals } = parseArgs({
  allowPositionals: true,
  options: { rtt: { type: 'string' }, mbit: { type: 'string' }, setup: { type: 'string' }, 'no-sampling': { type: 'boolean' } },
});
const size = positionals[0] ?? 'large';
const modelled = flags.rtt !== undefined || flags.mbit !== undefined;
const profile = { rttMs: Number(flags.rtt ?? 0), mbit: Number(flags.mbit ?? 0), setupRoundTrips: Number(flags.setup ?? 2) };
const sampling = !flags['no-sampling'];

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

/** Samples the process tree of `pid` while `work` runs, unless sampling is off. */
async function sampled(pid, work) {
  const sampler = sampling ? sampleProcesses(pid) : null;
  const result = await work();
  return { result, processes: await sampler?.stop() };
}

// Behind a link the stand-in listens on other ports and the link on the ones clients know.
const hidden = { backend: backendPort + 1000, storage: storagePort + 1000 };
const standin = modelled
  ? await startBackend({ size, port: hidden.backend, storagePort: hidden.storage, storagePublicUrl: `http://127.0.0.1:${storagePort}` })
  : await startBackend({ size });
const link = modelled
  ? await startLink({
      ...profile,
      ports: [
        { listen: backendPort, target: hidden.backend },
        { listen: storagePort, target: hidden.storage },
      ],
    })
  : null;
const backend = { url: `http://127.0.0.1:${backendPort}`, anonKey: standin.anonKey };
const account = standin.accounts[0];
const media = standin.media.filter((m) => m.userId === account.userId);
const bytes = media.reduce((n, m) => n + m.size, 0);
console.log(`account: ${media.length} media files, ${(bytes / 2 ** 20).toFixed(1)} MiB`);

/** Connections opened per port, the media phase's idle link share and the log entries of `work`. */
async function observed(work) {
  const opened = standin.connectionsOpened();
  const logFrom = standin.log.length;
  const result = await work();
  const now = standin.connectionsOpened();
  const entries = standin.log.slice(logFrom);
  const transfers = entries.filter((e) => e.route.startsWith('storage:') && e.method === 'GET' && e.doneAt);
  let idle = null;
  if (link && transfers.length > 0) {
    const toEpoch = (t) => performance.timeOrigin + t;
    const from = toEpoch(Math.min(...transfers.map((e) => e.at)));
    const to = toEpoch(Math.max(...transfers.map((e) => e.doneAt)));
    idle = idleShare((await link.stats()).downBusy, from, to);
  }
  return { result, entries, idle, backend: now.backend - opened.backend, storage: now.storage - opened.storage };
}

const scratch = await mkdtemp(join(tmpdir(), 'kavlor-bench-backup-'));
const baselineRun = async (name, pipeline) => {
  const folder = join(scratch, name);
  const seen = await observed(() => sampled(process.pid, () => pipeline(backend, account, folder)));
  await rm(folder, { recursive: true, force: true });
  return seen;
};
const flat = await baselineRun('baseline', runBaseline);
const caseOrder = await baselineRun('case-order', runCaseOrderBaseline);

const desktop = await startDesktop({ backend });
const app = await startApp({ desktop });
try {
  const frameCounter = await startFrameCounter(process.env.KAVLOR_BENCH_FRAMES);
  let framesFrom = 0;
  const appRoot = await waitFor(() => appPid(desktop.home), { what: 'the application process' });
  const fullRun = await observed(() =>
    sampled(appRoot, () =>
      timedRun(
        app,
        standin,
        () => firstSignIn(app.driver, account),
        async () => (framesFrom = (await frameCounter?.count()) ?? 0),
      ),
    ),
  );
  const full = fullRun.result.result;
  const processes = fullRun.result.processes;
  const frames = frameCounter ? (await frameCounter.count()) - framesFrom : null;
  frameCounter?.stop();
  const shares = inFlightShares(fullRun.entries);

  const rerunFrom = standin.log.length;
  await syncNowEnabled(app.driver);
  const rerun = await timedRun(app, standin, () => app.driver.findElement(button('Sync now')).click());
  const rerunMedia = mediaRequests(standin, rerunFrom);

  const row = (name, value) => console.log(`${name.padEnd(42)} ${value}`);
  const percent = (x) => `${(100 * x).toFixed(0)} %`;
  const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
  const connections = (seen) => `backend ${seen.backend}, storage ${seen.storage}`;
  row(
    'link',
    modelled
      ? `${profile.rttMs} ms round trip, ${profile.mbit || 'unlimited'} Mbit/s, ${profile.setupRoundTrips} set-up round trips`
      : 'loopback',
  );
  row('link floor (bytes / bandwidth)', profile.mbit ? seconds((bytes * 8) / (profile.mbit * 1000)) : 'none');
  row('baseline (curl x4 + node crypto)', seconds(flat.result.result.ms));
  row('case-order baseline (per case 4 + 4)', seconds(caseOrder.result.result.ms));
  row('application, full backup', seconds(full));
  row('ratio application / baseline', (full / flat.result.result.ms).toFixed(2));
  row('ratio application / Part-order baseline', (full / caseOrder.result.result.ms).toFixed(2));
  row('connections opened, baseline', connections(flat));
  row('connections opened, case-order baseline', connections(caseOrder));
  row('connections opened, application', connections(fullRun));
  row('backend connections, application', String(fullRun.backend));
  if (link) {
    const idle = (seen) => (seen.idle === null ? 'no media phase' : percent(seen.idle));
    row('link idle in the media phase', `application ${idle(fullRun)}, baseline ${idle(flat)}, case-order ${idle(caseOrder)}`);
  }
  if (shares) {
    row(
      'media phase, transfers in flight',
      `0: ${percent(shares.none)}, 1-3: ${percent(shares.some)}, 4: ${percent(shares.four)} ` +
        `(mean ${shares.mean.toFixed(2)} over ${(shares.ms / 1000).toFixed(1)} s)`,
    );
  }
  const cpuOf = (sample) => sample.cpu.reduce((n, [, s]) => n + s, 0);
  if (processes) {
    row('peak PSS, application processes', `${(processes.peakPssKiB / 1024).toFixed(0)} MiB`);
    const cpuTotal = cpuOf(processes);
    row('CPU of the application processes', `${cpuTotal.toFixed(1)} s`);
    for (const [name, s] of processes.cpu.slice(0, 10)) row(`  ${name}`, `${s.toFixed(1)} s`);
    // Software GL (llvmpipe), the web process's compositor thread ("…eadedCompositor") and its Skia workers.
    const compositing = processes.cpu.filter(([name]) => /llvmpipe|Compositor|Skia/.test(name)).reduce((n, [, s]) => n + s, 0);
    row('  of which compositing', `${compositing.toFixed(1)} s = ${((100 * compositing) / cpuTotal).toFixed(0)} %`);
    // The layer prints its choice at start-up; a build that does not keeps WebKit's default.
    const painting = app.layerLines?.find((line) => line.startsWith('webview: GL compositing'));
    row('  web view painting', painting?.replace('webview: ', '') ?? 'WebKit default (this build names no choice)');
    row('CPU of the baselines, stand-in included', `${cpuOf(flat.result.processes).toFixed(1)} s, ${cpuOf(caseOrder.result.processes).toFixed(1)} s`);
  } else row('process sampling', 'off');
  row('screen updates during the run', frames === null ? 'not measured' : `${frames} = ${((1000 * frames) / full).toFixed(1)} a second`);
  row('unchanged re-run', `${(rerun / 1000).toFixed(2)} s = ${((100 * rerun) / full).toFixed(1)} % of the full run (goal <= 5 %)`);
  row('media requests of the re-run', `${rerunMedia} (goal 0)`);
  const trace = caseRequests(fullRun.entries);
  if (trace) {
    console.log('one case of the full run (ms after the previous case\'s last answer):');
    for (const line of trace) console.log(`  ${line}`);
  }
} finally {
  await app.stop();
  await desktop.stop();
  await link?.stop();
  await standin.close();
  await rm(scratch, { recursive: true, force: true });
}
