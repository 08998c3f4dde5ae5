// Saves of one field, list or tag set run one at a time.

export interface KeyedQueue<K> {
  busy(key: K): boolean;
  submit(key: K, job: () => Promise<void>): Promise<void>;
}

/**
 * Runs jobs one at a time per key. A job submitted while its key is busy waits;
 * a later submission replaces a waiting one, so the last one asked for is the
 * last to run and no two writes of one key are ever in flight together.
 * Jobs must not throw.
 */
export function createKeyedQueue<K>(onBusyChange?: (key: K, busy: boolean) => void): KeyedQueue<K> {
  const waiting = new Map<K, { next: (() => Promise<void>) | null }>();
  return {
    busy: (key) => waiting.has(key),
    async submit(key, job) {
      const slot = waiting.get(key);
      if (slot) {
        slot.next = job;
        return;
      }
      const own: { next: (() => Promise<void>) | null } = { next: job };
      waiting.set(key, own);
      onBusyChange?.(key, true);
      try {
        while (own.next) {
          const run = own.next;
          own.next = null;
          await run();
        }
      } finally {
        waiting.delete(key);
        onBusyChange?.(key, false);
      }
    },
  };
}
