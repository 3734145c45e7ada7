// A form's one step at a time: busy while it runs, and its failure as the
// form's error line in the words the form chooses (logged by the form, with
// what it may log).

import { useCallback, useState } from "react";

export function useFormStep() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  /** Runs `work`; a throw becomes the error line `failed` words. The error line is cleared first. */
  const run = useCallback(async (work: () => Promise<void>, failed: (failure: unknown) => string): Promise<void> => {
    setError(null);
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      setError(failed(failure));
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, setError, run };
}
