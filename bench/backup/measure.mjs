// What the backup benchmark measures beside the time: the proportional memory
// and per-thread CPU of a process tree, the transfers in flight
// at the storage server, and the screen updates.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { basename } from 'node:path';
import { createInterface } from 'node:readline';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const TICKS_PER_SECOND = 100;

/** The pids of a process and all its descendants. */
function tree(rootPid) {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const parent = Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(pid));
    } catch {
      // ended meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(rootPid);
  return out;
}

function read(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

/** Proportional set size (KiB) of one process: shared pages count by their share. */
const pssOf = (pid) => Number(/^Pss:\s+(\d+)/m.exec(read(`/proc/${pid}/smaps_rollup`) ?? '')?.[1] ?? 0);

function processName(pid) {
  try {
    return basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]);
  } catch {
    return '?';
  }
}

/** CPU ticks (user + system) of each thread of `pid`, by thread id. */
function threadTicks(pid) {
  const out = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    const stat = read(`/proc/${pid}/task/${tid}/stat`);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    out.set(tid, { comm: (read(`/proc/${pid}/task/${tid}/comm`) ?? '?').trim(), ticks: Number(fields[11]) + Number(fields[12]) });
  }
  return out;
}

/**
 * Samples the process tree of `rootPid` every 100 ms in a worker thread of its
 * own (off the event loop that serves the stand-in) until stopped; answers the
 * peak PSS (KiB) and the CPU seconds per process and thread name.
 */
export function sampleProcesses(rootPid) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { sampleRoot: rootPid } });
  return {
    stop: () =>
      new Promise((resolve, reject) => {
        worker.once('error', reject);
        worker.once('message', (result) => {
          worker.terminate();
          resolve(result);
        });
        worker.postMessage('stop');
      }),
  };
}

function sampleUntilStopped(root) {
  let peakPss = 0;
  const threads = new Map(); // "pid/tid" -> { process, comm, first, last }
  let firstSample = true;
  const sample = () => {
    let pss = 0;
    for (const pid of tree(root)) {
      pss += pssOf(pid);
      const name = processName(pid);
      for (const [tid, { comm, ticks }] of threadTicks(pid)) {
        const key = `${pid}/${tid}`;
        const known = threads.get(key);
        if (known) known.last = ticks;
        else threads.set(key, { process: name, comm, first: firstSample ? ticks : 0, last: ticks });
      }
    }
    peakPss = Math.max(peakPss, pss);
    firstSample = false;
  };
  sample();
  const timer = setInterval(sample, 100);
  parentPort.once('message', () => {
    clearInterval(timer);
    sample();
    const cpu = new Map();
    for (const t of threads.values()) {
      // Numbered threads of one kind (llvmpipe-0, llvmpipe-1, ...) count together.
      const key = `${t.process}: ${t.comm.replace(/-\d+$/, '-*')}`;
      cpu.set(key, (cpu.get(key) ?? 0) + (t.last - t.first) / TICKS_PER_SECOND);
    }
    parentPort.postMessage({ peakPssKiB: peakPss, cpu: [...cpu].sort((a, b) => b[1] - a[1]) });
  });
}

if (!isMainThread && workerData?.sampleRoot) sampleUntilStopped(workerData.sampleRoot);

/**
 * Shares of the media phase (first storage request to the last answer) with
 * 0, 1–3 and 4 or more object downloads in flight; `entries`: the request log of the run.
 */
export function inFlightShares(entries) {
  const transfers = entries.filter((e) => e.route.startsWith('storage:') && e.method === 'GET' && e.doneAt);
  if (transfers.length === 0) return null;
  const events = transfers.flatMap((e) => [
    [e.at, 1],
    [e.doneAt, -1],
  ]);
  events.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const time = { none: 0, some: 0, four: 0 };
  let level = 0;
  let at = events[0][0];
  for (const [when, step] of events) {
    const span = when - at;
    if (level === 0) time.none += span;
    else if (level < 4) time.some += span;
    else time.four += span;
    level += step;
    at = when;
  }
  const total = time.none + time.some + time.four;
  let busy = 0;
  for (const e of transfers) busy += e.doneAt - e.at;
  return { none: time.none / total, some: time.some / total, four: time.four / total, mean: busy / total, ms: total };
}

/** The screen-update counter (frames.c) on this display: `count()` answers the updates so far. */
export async function startFrameCounter(binary) {
  if (!binary) return null;
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const answers = [];
  lines.on('line', (line) => answers.shift()?.(Number(line)));
  return {
    count: () =>
      new Promise((resolve) => {
        answers.push(resolve);
        child.stdin.write('\n');
      }),
    stop: () => child.stdin.end(),
  };
}

const caseOf = (e) => {
  const path = e.route.startsWith('storage:') ? e.path : typeof e.body?.stored_path === 'string' ? e.body.stored_path : '';
  return /\/cases\/([^/]+)\//.exec(path)?.[1] ?? null;
};

/**
 * The media requests of the `nth` case (in request order) that has photos and
 * videos, as lines: arrival after the previous case's last answer, the
 * request, its connection (and whether the request opened it) and its time to
 * the answer. `entries`: the request log of the run.
 */
export function caseRequests(entries, nth = 10) {
  const media = entries.filter((e) => caseOf(e) !== null);
  const cases = [...new Set(media.map(caseOf))];
  const withBoth = cases.filter((id) => {
    const own = media.filter((e) => caseOf(e) === id);
    return own.some((e) => e.path.includes('/photos/')) && own.some((e) => e.path.includes('/videos/'));
  });
  const id = withBoth[Math.min(nth, withBoth.length - 1)];
  if (id === undefined) return null;
  const own = media.filter((e) => caseOf(e) === id);
  const previous = media.filter((e) => e.at < own[0].at && caseOf(e) !== id);
  const origin = previous.length > 0 ? Math.max(...previous.map((e) => e.doneAt ?? e.at)) : own[0].at;
  const seen = new Set(entries.filter((e) => e.at < own[0].at).map((e) => `${e.server}/${e.connection}`));
  const ms = (t) => `${(t - origin).toFixed(0).padStart(6)} ms`;
  return own.map((e) => {
    const key = `${e.server}/${e.connection}`;
    const opened = !seen.has(key);
    seen.add(key);
    const what = e.route.startsWith('storage:') ? `GET ${e.path.split('/').slice(-2).join('/')}` : `${e.method} ${e.route}`;
    const answered = e.doneAt === undefined ? 'no answer' : `${(e.doneAt - e.at).toFixed(0)} ms`;
    return `${ms(e.at)}  ${what.padEnd(44)} ${e.server} #${e.connection}${opened ? ' (new)' : ''}, ${answered}`;
  });
}
