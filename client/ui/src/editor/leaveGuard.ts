// Work that must finish before the workspace goes away: the open note's
// pending save (or its conflicting copy) before sign-out, the idle lock or
// the window's close. The native window asks the page through
// `velmoraBeforeClose` and waits for it, bounded on its side.

type Guard = () => Promise<void>;

const guards = new Set<Guard>();

/** Adds a guard; the returned function removes it. */
export function addLeaveGuard(guard: Guard): () => void {
  guards.add(guard);
  return () => guards.delete(guard);
}

/** Runs every guard; never fails (a guard that fails has kept its draft). */
export async function runLeaveGuards(): Promise<void> {
  await Promise.allSettled([...guards].map((guard) => guard()));
}

declare global {
  interface Window {
    velmoraBeforeClose?: () => Promise<boolean>;
  }
}

if (typeof window !== "undefined") {
  window.velmoraBeforeClose = async () => {
    await runLeaveGuards();
    return true;
  };
}
