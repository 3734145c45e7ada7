// Loads that may overlap (a filter typed key by key): only the newest one's
// reply is applied. An older reply that lands later is dropped, so the list
// always matches what the field says.

export interface LatestOnly {
  /** Starts a load; the returned check tells whether it is still the newest. */
  begin(): () => boolean;
  /** As begin, and the load before this one is aborted: its reply could only be dropped. */
  beginAborting(): { isLatest: () => boolean; signal: AbortSignal };
}

export function latestOnly(): LatestOnly {
  let newest = 0;
  let running: AbortController | null = null;
  const begin = () => {
    newest += 1;
    const mine = newest;
    return () => mine === newest;
  };
  return {
    begin,
    beginAborting() {
      running?.abort();
      const controller = new AbortController();
      running = controller;
      return { isLatest: begin(), signal: controller.signal };
    },
  };
}
