// The idle auto-lock. The timer is armed for the whole period and activity
// only moves the "last active" mark; when the timer fires too early it is
// armed again for the whole period, so the lock falls between T and 2T after
// the last activity. That keeps the page from re-arming a timer on every
// mouse move.

import { useEffect, useRef } from "react";

export const ACTIVITY_EVENTS = ["mousemove", "mousedown", "keydown", "touchstart", "scroll", "wheel"] as const;

export interface IdleTimerClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: IdleTimerClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export interface IdleTimer {
  /** Marks the user as active now. */
  touch(): void;
  stop(): void;
}

/** Calls onIdle(idleMs) once the user has been idle for at least timeoutMs at a check. */
export function startIdleTimer(timeoutMs: number, onIdle: (idleMs: number) => void, clock: IdleTimerClock = realClock): IdleTimer {
  let lastActivity = clock.now();
  let handle: unknown = null;
  let stopped = false;
  const arm = () => {
    handle = clock.setTimeout(check, timeoutMs);
  };
  const check = () => {
    handle = null;
    if (stopped) return;
    const idleMs = clock.now() - lastActivity;
    if (idleMs >= timeoutMs) onIdle(idleMs);
    else arm();
  };
  arm();
  return {
    touch: () => {
      lastActivity = clock.now();
    },
    stop: () => {
      stopped = true;
      if (handle !== null) clock.clearTimeout(handle);
      handle = null;
    },
  };
}

/**
 * Runs the idle timer while mounted, with passive activity listeners on the
 * window. A new period restarts the count; unmounting removes everything
 * (the page's strict mode mounts every effect twice in development).
 */
export function useIdleLock(timeoutMs: number, onIdle: (idleMs: number) => void): void {
  const onIdleRef = useRef(onIdle);
  onIdleRef.current = onIdle;
  useEffect(() => {
    const timer = startIdleTimer(timeoutMs, (idleMs) => onIdleRef.current(idleMs));
    const onActivity = () => timer.touch();
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, onActivity, { passive: true });
    return () => {
      timer.stop();
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, onActivity);
    };
  }, [timeoutMs]);
}
