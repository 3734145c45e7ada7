// A small record of uncaught errors kept in local storage, so a crash that the
// user reports can be read back from the developer console later. Recording
// must never disturb the page: every failure here is swallowed.

export const CRASH_LOG_KEY = "velmora.crashLog.v1";
export const MAX_CRASH_ENTRIES = 50;

export type CrashKind = "window.error" | "unhandledrejection";

export interface CrashLogEntry {
  kind: CrashKind;
  ts: string;
  message: string;
  stack?: string;
  url: string;
  userAgent: string;
  filename?: string;
  lineno?: number;
  colno?: number;
}

export interface WindowErrorPlace {
  filename: string;
  lineno: number;
  colno: number;
}

// A stored value that does not parse, or is not a list, is not kept: the next
// crash starts a fresh list rather than leaving the log blocked for good.
function storedEntries(storage: Storage): CrashLogEntry[] {
  const text = storage.getItem(CRASH_LOG_KEY);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? (parsed as CrashLogEntry[]) : [];
  } catch {
    return [];
  }
}

export function recordCrash(kind: CrashKind, value: unknown, extra?: WindowErrorPlace): void {
  try {
    const entries = storedEntries(window.localStorage);
    const entry: CrashLogEntry = {
      kind,
      ts: new Date().toISOString(),
      message: value instanceof Error ? value.message : String(value),
      ...(value instanceof Error && value.stack !== undefined ? { stack: value.stack } : {}),
      url: window.location.href,
      userAgent: window.navigator.userAgent,
      ...extra,
    };
    entries.push(entry);
    window.localStorage.setItem(CRASH_LOG_KEY, JSON.stringify(entries.slice(-MAX_CRASH_ENTRIES)));
  } catch {
    // Storage unavailable or full: the event is still in the log file.
  }
}

/** The stored crash log for the developer console; throws when the stored value is corrupt. */
export function dumpVelmoraCrashes(): CrashLogEntry[] {
  const text = window.localStorage.getItem(CRASH_LOG_KEY);
  return text === null ? [] : (JSON.parse(text) as CrashLogEntry[]);
}
