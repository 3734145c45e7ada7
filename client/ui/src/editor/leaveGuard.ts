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

// The window's close request can overtake keys already typed: the web view
// hands the page one key at a time, each after the page answered the one
// before, while the close request goes straight through. The native window
// says how many keys it handed over (`keysSent`) and counts the ones the page
// received (`window.velmoraKeysSeen`, from the document's start): the close
// waits until they are all in, then for the last one's input to settle.
// Without those counts, a close soon after typing waits until the keys have
// stopped arriving.
export const inputQuiet = { quietMs: 300, boundMs: 1_500 };
export const keysIn = { boundMs: 3_000, pollMs: 20 };
/** After the last key is in: its text goes into the document in a moment of its own. */
export const inputSettle = { quietMs: 100, boundMs: 500 };

const inputEvents = ["keydown", "keyup", "beforeinput", "input", "compositionend"] as const;
let lastInputAt = -Infinity;

function noteInput(): void {
  lastInputAt = performance.now();
}

/** Resolves once no key or input event has come for `quietMs`, or after `boundMs` at most. */
export function waitForInputQuiet({ quietMs, boundMs } = inputQuiet): Promise<void> {
  const started = performance.now();
  return new Promise((resolve) => {
    const check = () => {
      const now = performance.now();
      const quietFor = now - lastInputAt;
      if (quietFor >= quietMs || now - started >= boundMs) {
        resolve();
        return;
      }
      setTimeout(check, Math.min(quietMs - quietFor, boundMs - (now - started)));
    };
    check();
  });
}

/** Resolves once the page has received `sent` keys, or after `boundMs` at most. */
export function waitForKeys(sent: number, seen: () => number, { boundMs, pollMs } = keysIn): Promise<void> {
  const started = performance.now();
  return new Promise((resolve) => {
    const check = () => {
      if (seen() >= sent || performance.now() - started >= boundMs) {
        resolve();
        return;
      }
      setTimeout(check, pollMs);
    };
    check();
  });
}

declare global {
  interface Window {
    velmoraBeforeClose?: (keysSent?: number) => Promise<boolean>;
    /** Keys received since the document began; counted by the native window's own script. */
    readonly velmoraKeysSeen?: number;
  }
}

if (typeof window !== "undefined") {
  for (const type of inputEvents) window.addEventListener(type, noteInput, { capture: true, passive: true });
  window.velmoraBeforeClose = async (keysSent?: number) => {
    if (typeof keysSent === "number" && typeof window.velmoraKeysSeen === "number") {
      await waitForKeys(keysSent, () => window.velmoraKeysSeen ?? 0);
      await waitForInputQuiet(inputSettle);
    } else {
      await waitForInputQuiet();
    }
    await runLeaveGuards();
    return true;
  };
}
