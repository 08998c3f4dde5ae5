// At most one run per backup folder: a request that meets an active run on
// its folder waits for it. Tracks every active run, so that one flag can
// tell whether any run is active and sign-out can stop them all.

/** A run's handle for being stopped from outside (sign-out). */
export class RunControl {
  private stopped = false;
  private readonly controller = new AbortController();
  private readonly ended: Promise<void>;
  private finish!: () => void;

  constructor() {
    this.ended = new Promise((resolve) => (this.finish = resolve));
  }
  /** Aborts downloads in progress when the run stops or fails. */
  get signal(): AbortSignal {
    return this.controller.signal;
  }
  get terminated(): boolean {
    return this.stopped;
  }
  terminate(): Promise<void> {
    this.stopped = true;
    this.controller.abort();
    return this.ended;
  }
  cancelTransfers(): void {
    this.controller.abort();
  }
  markEnded(): void {
    this.finish();
  }
}

const queues = new Map<string, Promise<void>>();
const live = new Set<RunControl>();
const listeners = new Set<(active: number) => void>();

function folderKey(folder: string): string {
  return folder.replace(/\/+/g, '/').replace(/(.)\/$/, '$1');
}

function announce(): void {
  for (const listener of listeners) listener(live.size);
}

/**
 * Runs `task` once no other task works on `folder`; `task` is handed its
 * control and decides itself whether it still needs to run.
 */
export async function runExclusive<T>(folder: string, task: (control: RunControl) => Promise<T>): Promise<T> {
  const key = folderKey(folder);
  const control = new RunControl();
  live.add(control);
  announce();
  const before = queues.get(key) ?? Promise.resolve();
  let release!: () => void;
  const mine = new Promise<void>((resolve) => (release = resolve));
  const turn = before.then(() => mine);
  queues.set(key, turn);
  try {
    await before;
    return await task(control);
  } finally {
    release();
    if (queues.get(key) === turn) queues.delete(key);
    live.delete(control);
    control.markEnded();
    announce();
  }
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
 * Stops every run, working or waiting, at its next step, and resolves once all
 * have ended: for sign-out, so that nothing of them reaches the next session.
 */
export async function stopAllBackups(): Promise<void> {
  await Promise.all([...live].map((control) => control.terminate()));
}
