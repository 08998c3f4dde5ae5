// At most one run per backup folder in this page: a request that meets an
// active run on its folder waits for it (and then for that run's host calls
// to drain, see `RunControl.drained`). Tracks every active run, so that one
// flag can tell whether any run is active and sign-out can stop them all.
import { endOwner, newOwner, type CallScope } from '../bridge';

/** How long a Cancel lets the media items under way finish before it ends every wait of the run. */
export const STOP_GRACE_MS = 2000;
/** How often a run looks at its stop flag. */
const FLAG_POLL_MS = 100;

/** How long sign-out waits for a stopped run to reach its end before it goes on regardless. */
export const STOP_WAIT_MS = 3000;

/** The reason a run's signal fires when the run is stopped from outside. */
export class RunStopped extends Error {
  constructor() {
    super('the backup was stopped');
    this.name = 'RunStopped';
  }
}

/** The reason a run's signal fires when the run has failed. */
export class RunFailed extends Error {
  constructor() {
    super('the backup run has ended');
    this.name = 'RunFailed';
  }
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A run's handle for being stopped from outside, and its host calls in flight. */
export class RunControl {
  private stopped = false;
  private readonly controller = new AbortController();
  private readonly stopController = new AbortController();
  /** The host's name for the run's calls, once `takeOwner` has had it made. */
  owner: number | undefined = undefined;
  private ending: Promise<void> | null = null;
  private readonly ended: Promise<void>;
  private finish!: () => void;

  constructor() {
    this.ended = new Promise((resolve) => (this.finish = resolve));
  }
  /** Fires when the run stops or fails: every wait of the run ends at once. */
  get signal(): AbortSignal {
    return this.controller.signal;
  }
  /** Fires when the run is stopped from outside only. */
  get stopSignal(): AbortSignal {
    return this.stopController.signal;
  }
  get terminated(): boolean {
    return this.stopped;
  }
  /** Ends the run at its current wait. */
  stop(): void {
    this.stopped = true;
    if (!this.controller.signal.aborted) this.controller.abort(new RunStopped());
    if (!this.stopController.signal.aborted) this.stopController.abort(new RunStopped());
  }
  /** Stops the run; resolves once it has ended, or after `STOP_WAIT_MS` in any case. */
  terminate(): Promise<void> {
    this.stop();
    return Promise.race([this.ended, sleep(STOP_WAIT_MS)]);
  }
  /** The run failed: its other waits end, its transfers stop. */
  cancelTransfers(): void {
    if (!this.controller.signal.aborted) this.controller.abort(new RunFailed());
  }
  /** Has the host make the owner of the run's calls. */
  async takeOwner(scope: CallScope): Promise<void> {
    this.owner = await newOwner(scope);
  }
  /**
   * Has the host end the run's calls: it refuses them from now on and answers
   * once none can still write. Resolves with that answer; an answer that was
   * an error is not kept, so the next wait asks the host again. A run that
   * never had an owner made no call to end.
   */
  drained(): Promise<void> {
    const owner = this.owner;
    if (owner === undefined) return Promise.resolve();
    this.ending ??= endOwner(owner).catch((error: unknown) => {
      this.ending = null;
      throw error;
    });
    return this.ending;
  }
  /** The end asked for has not been answered: the next wait asks the host again. */
  forgetEnding(): void {
    this.ending = null;
  }
  markEnded(): void {
    this.finish();
  }
}

const queues = new Map<string, Promise<void>>();
/** The last run that took its turn on a folder. */
const lastRuns = new Map<string, RunControl>();
const live = new Set<RunControl>();
const listeners = new Set<(active: number) => void>();

/** A folder path in one spelling: no ".", "..", repeated or trailing "/". */
export function folderKey(folder: string): string {
  const absolute = folder.startsWith('/');
  const parts: string[] = [];
  for (const part of folder.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..' && parts.length > 0 && parts[parts.length - 1] !== '..') parts.pop();
    else if (part !== '..' || !absolute) parts.push(part);
  }
  const joined = parts.join('/');
  return absolute ? `/${joined}` : joined || '.';
}

function announce(): void {
  for (const listener of listeners) listener(live.size);
}

/**
 * Runs `task` once no other task works on `folder`; `task` is handed its
 * control and that of the run before it on the folder (whose host calls may
 * still be draining), and decides itself whether it still needs to run.
 */
export async function runExclusive<T>(
  folder: string,
  flag: { readonly aborted: boolean },
  task: (control: RunControl, previous: RunControl | undefined) => Promise<T>,
): Promise<T> {
  const key = folderKey(folder);
  const control = new RunControl();
  const unwatch = watchStopFlag(flag, control);
  live.add(control);
  announce();
  const before = queues.get(key) ?? Promise.resolve();
  let release!: () => void;
  const mine = new Promise<void>((resolve) => (release = resolve));
  const turn = before.then(() => mine);
  queues.set(key, turn);
  try {
    await Promise.race([before, sleepUntilAborted(control.signal)]);
    const previous = lastRuns.get(key);
    if (!control.signal.aborted) lastRuns.set(key, control);
    return await task(control, previous);
  } finally {
    unwatch();
    release();
    if (queues.get(key) === turn) queues.delete(key);
    live.delete(control);
    control.markEnded();
    announce();
  }
}

/**
 * Once the caller sets `flag` (Cancel), the run stops at its next test; after
 * `STOP_GRACE_MS` every wait it still has ends. Answers the end of the watch.
 */
function watchStopFlag(flag: { readonly aborted: boolean }, control: RunControl): () => void {
  let grace: ReturnType<typeof setTimeout> | undefined;
  const poll = setInterval(() => {
    if (!flag.aborted) return;
    clearInterval(poll);
    grace = setTimeout(() => control.stop(), STOP_GRACE_MS);
  }, FLAG_POLL_MS);
  return () => {
    clearInterval(poll);
    clearTimeout(grace);
  };
}

/** Resolves when `signal` fires: a run stopped while it waits for its turn goes at once. */
function sleepUntilAborted(signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) resolve();
    else signal.addEventListener('abort', () => resolve(), { once: true });
  });
}

/** A run works on, or waits for, this folder. */
export function isBackupActive(folder: string): boolean {
  return queues.has(folderKey(folder));
}

/** Number of runs working or waiting, on any folder. */
export function activeBackupCount(): number {
  return live.size;
}

/** Calls `listener` with the number of active runs whenever it changes; answers the unsubscribe. */
export function subscribeBackupActivity(listener: (active: number) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Stops every run, working or waiting, at its current wait, and resolves once
 * all have ended (each bounded by `STOP_WAIT_MS`): for sign-out, so that
 * nothing of them reaches the next session.
 */
export async function stopAllBackups(): Promise<void> {
  await Promise.all([...live].map((control) => control.terminate()));
}
