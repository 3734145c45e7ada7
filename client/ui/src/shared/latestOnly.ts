// Loads that may overlap (a filter typed key by key): only the newest one's
// reply is applied. An older reply that lands later is dropped, so the list
// always matches what the field says.

export interface LatestOnly {
  /** Starts a load; the returned check tells whether it is still the newest. */
  begin(): () => boolean;
}

export function latestOnly(): LatestOnly {
  let newest = 0;
  return {
    begin() {
      newest += 1;
      const mine = newest;
      return () => mine === newest;
    },
  };
}
