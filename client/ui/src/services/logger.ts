// The interface's one logger: every line goes to the console and, inside the
// shell, to the client's log file. Values are described short, bounded and
// redacted so a secret or a huge object never reaches the file; the message
// itself is the caller's text and is sent as given, so callers must keep
// patient names and note text out of it (ids and counts only).

import { isInsideShell, logFrontend, logFilePath, openLogDirectory, type LogLevel } from "./native";
import { describeFailure } from "./describeFailure";

export { describeFailure };

const REDACTED_KEY = /(password|secret|token|api[_-]?key|authorization|cookie)/i;
const MAX_STRING_UNITS = 500;
const MAX_DEPTH = 3;
const MAX_ARRAY_ITEMS = 20;
const UNSERIALISABLE = "<unserialisable object>";

/** Short, bounded text for any value; never throws. */
export function describeValue(value: unknown, depth = 0): string {
  if (value === null) return "null";
  if (value === undefined) return "undefined";
  if (typeof value === "string") {
    return value.length > MAX_STRING_UNITS ? value.slice(0, MAX_STRING_UNITS) + "…[truncated]" : value;
  }
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (typeof value !== "object") return String(value);
  try {
    if (value instanceof Error) {
      const head = `${value.name}: ${value.message}`;
      return value.stack ? `${head}\n${value.stack}` : head;
    }
    if (Array.isArray(value)) {
      if (depth > MAX_DEPTH) return "[…]";
      if (value.length > MAX_ARRAY_ITEMS) return `[array len=${value.length}]`;
      return "[" + value.map((item) => describeValue(item, depth + 1)).join(", ") + "]";
    }
    if (depth > MAX_DEPTH) return "{…}";
    const record = value as Record<string, unknown>;
    const entries = Object.keys(record).map((key) =>
      REDACTED_KEY.test(key) ? `${key}=<redacted>` : `${key}=${describeValue(record[key], depth + 1)}`,
    );
    return "{" + entries.join(", ") + "}";
  } catch {
    return UNSERIALISABLE;
  }
}

/** The message as given, then each value described, joined by blanks. */
export function composeLogText(message: string, values: readonly unknown[]): string {
  if (values.length === 0) return message;
  return [message, ...values.map((value) => describeValue(value))].join(" ");
}

function forwardToNative(level: LogLevel, target: string, message: string): void {
  if (!isInsideShell()) return;
  // Not awaited: a log call must never wait on, or fail because of, the shell.
  logFrontend({ level, target, message }).catch(() => undefined);
}

function write(level: LogLevel, target: string, message: string, values: readonly unknown[]): void {
  const text = composeLogText(message, values);
  console[level](`[${target}] ${text}`);
  forwardToNative(level, target, text);
}

export const logger = {
  error: (target: string, message: string, ...values: unknown[]) => write("error", target, message, values),
  warn: (target: string, message: string, ...values: unknown[]) => write("warn", target, message, values),
  info: (target: string, message: string, ...values: unknown[]) => write("info", target, message, values),
  debug: (target: string, message: string, ...values: unknown[]) => write("debug", target, message, values),
};

export interface LoggedCallOptions {
  /** For calls whose arguments carry passwords, names, titles, bodies or paths. */
  redactArgs?: boolean;
}

/** Wraps fn so a failure is logged once and rethrown unchanged; success is silent. */
export function loggedCall<A extends unknown[], R>(
  target: string,
  fn: (...args: A) => R | Promise<R>,
  options: LoggedCallOptions = {},
): (...args: A) => Promise<R> {
  return async (...args: A) => {
    try {
      return await fn(...args);
    } catch (failure) {
      logger.error(target, "call failed", { args: options.redactArgs ? "<redacted>" : args, error: describeFailure(failure) });
      throw failure;
    }
  };
}

export async function showLogDirectory(): Promise<void> {
  if (!isInsideShell()) {
    logger.warn("logger", "showLogDirectory called outside the desktop shell");
    return;
  }
  try {
    await openLogDirectory();
  } catch (failure) {
    logger.error("logger.showLogDirectory", "failed to open log dir", failure);
  }
}

/** The log file's full path; null outside the shell or when the shell cannot tell. */
export async function getLogFilePath(): Promise<string | null> {
  if (!isInsideShell()) return null;
  try {
    return await logFilePath();
  } catch (failure) {
    logger.error("logger.getLogFilePath", "failed to resolve path", failure);
    return null;
  }
}

let globalHandlersInstalled = false;

/** Logs every uncaught error and unhandled rejection; a second call adds nothing. */
export function installGlobalErrorHandlers(): void {
  if (globalHandlersInstalled) return;
  globalHandlersInstalled = true;
  window.addEventListener("error", (event: ErrorEvent) => {
    logger.error("window.error", event.message || "(no message)", {
      filename: event.filename,
      line: event.lineno,
      col: event.colno,
      error: event.error,
    });
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    logger.error("unhandledrejection", "unhandled promise rejection", event.reason);
  });
}
