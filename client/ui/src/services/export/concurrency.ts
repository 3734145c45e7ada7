// A bounded number of jobs at a time over a list, results in list order.

/**
 * Runs job over items with at most limit running at once (at least one).
 * Rejects with the first failure; jobs already started run on unseen.
 */
export function mapWithConcurrency<T, R>(
  items: readonly T[],
  limit: number,
  job: (item: T, index: number) => Promise<R>,
): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < items.length) {
      const index = next;
      next += 1;
      results[index] = await job(items[index] as T, index);
    }
  };
  const workers = Math.max(1, Math.min(limit, items.length));
  return Promise.all(Array.from({ length: workers }, worker)).then(() => results);
}
