// What finishes a case (its record, its prune) runs while the next case goes
// on. The run waits for all of it before it writes the index or ends, and
// ends with the first failure among it.

export interface CaseTails {
  /** Starts `task` now; a failure calls `onFailure` at once and is kept. */
  start(task: () => Promise<void>): void;
  /** Resolves when every started task has ended; rejects with the first failure. */
  settle(): Promise<void>;
  /** The first failure so far, if any. */
  failure(): { error: unknown } | null;
}

export function caseTails(onFailure: (error: unknown) => void): CaseTails {
  const pending: Promise<void>[] = [];
  let first: { error: unknown } | null = null;
  return {
    start(task) {
      pending.push(
        task().catch((error: unknown) => {
          first ??= { error };
          onFailure(error);
        }),
      );
    },
    async settle() {
      await Promise.all(pending.splice(0));
      if (first) throw first.error;
    },
    failure: () => first,
  };
}
