// How long to wait before the next connection attempt: 1, 2, 4, 8, 16 s,
// then 30 s for every further attempt.

export const BACKOFF_BASE_MS = 1_000;
export const BACKOFF_CAP_MS = 30_000;

/** attempts counts the attempt about to be scheduled, from 1. */
export function backoffDelay(attempts: number): number {
  const exponent = Math.min(Math.max(attempts - 1, 0), 5);
  return Math.min(BACKOFF_BASE_MS * 2 ** exponent, BACKOFF_CAP_MS);
}
