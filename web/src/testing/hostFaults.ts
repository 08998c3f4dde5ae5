// Host calls that a test holds: the first call of a command whose arguments
// a test picks gets no answer until the test lets it go (or never).
import type { Harness } from './backupHarness';

export interface HeldCall {
  /** The held call's arguments, once it came. */
  args(): Record<string, unknown> | null;
  /** Resolves when the held call has come. */
  reached: Promise<void>;
  /** Lets the held call go on to the host. */
  release(): void;
  /** Resolves when the held call, let go, has been answered (either way). */
  done: Promise<void>;
}

export function holdFirst(
  harness: Harness,
  command: string,
  binary: boolean,
  pick: (args: Record<string, unknown>) => boolean,
): HeldCall {
  let held: Record<string, unknown> | null = null;
  let reach!: () => void;
  const reached = new Promise<void>((resolve) => (reach = resolve));
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  let finish!: () => void;
  const done = new Promise<void>((resolve) => (finish = resolve));
  const pass = async (args: Record<string, unknown>) => {
    const { body, ...rest } = args;
    return binary
      ? harness.host.invokeBinary(command, rest, body as Uint8Array | undefined)
      : harness.host.invoke(command, args);
  };
  const override = async (args: Record<string, unknown>): Promise<unknown> => {
    const first = held === null && pick(args);
    if (first) {
      held = args;
      reach();
      await released;
    }
    delete harness.host.overrides[command];
    try {
      return await pass(args);
    } finally {
      harness.host.overrides[command] = override;
      if (first) finish();
    }
  };
  harness.host.overrides[command] = override;
  return { args: () => held, reached, release, done };
}
