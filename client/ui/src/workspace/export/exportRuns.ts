// Export runs of the whole page. A cancel only stops the dialog's wait, the
// run itself writes on; so no dialog, this one or one opened later, starts
// another run until every earlier one has settled.

import { useSyncExternalStore } from "react";

let running = 0;
const listeners = new Set<() => void>();

function changed(): void {
  for (const listener of listeners) listener();
}

/** Counts work as running until it settles; returns it unchanged. */
export function trackExportRun<T>(work: Promise<T>): Promise<T> {
  running += 1;
  changed();
  const settle = () => {
    running -= 1;
    changed();
  };
  work.then(settle, settle);
  return work;
}

export function exportRunInProgress(): boolean {
  return running > 0;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useExportRunInProgress(): boolean {
  return useSyncExternalStore(subscribe, exportRunInProgress);
}
