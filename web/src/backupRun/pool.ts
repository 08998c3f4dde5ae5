// A fixed number of workers over a list, results kept by position.

/** Media items in progress at once, per pool. */
export const MEDIA_CONCURRENCY = 4;

/**
 * Runs `work(item, position)` for every item, at most `concurrency` at a time.
 * After a failure no further item starts; the pool ends when the items under
 * way have settled, with the first failure.
 */
export async function runPool<T>(
  items: readonly T[],
  work: (item: T, position: number) => Promise<void>,
  concurrency: number = MEDIA_CONCURRENCY,
): Promise<void> {
  let next = 0;
  let failure: { error: unknown } | null = null;
  const worker = async () => {
    while (next < items.length && !failure) {
      const position = next++;
      try {
        await work(items[position], position);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, items.length) }, worker));
  if (failure) throw (failure as { error: unknown }).error;
}
