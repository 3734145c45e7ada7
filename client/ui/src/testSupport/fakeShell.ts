// A stand-in for the shell's channel in unit tests: records every call and
// answers from a table. A failure rejects with an Error, as WebKitGTK does.

import { vi } from "vitest";

import type { BridgeMessage } from "../services/native";

export type ShellAnswer = unknown | { fail: unknown } | ((args: Record<string, unknown>) => unknown);

export interface FakeShell {
  calls: BridgeMessage[];
  callsOf(cmd: string): Record<string, unknown>[];
}

export function isFailure(answer: unknown): answer is { fail: unknown } {
  return typeof answer === "object" && answer !== null && "fail" in answer;
}

/** Installs the channel on window; remove it with removeFakeShell. */
export function installFakeShell(answers: Record<string, ShellAnswer> = {}): FakeShell {
  const calls: BridgeMessage[] = [];
  const postMessage = vi.fn(async (message: BridgeMessage) => {
    calls.push(message);
    const answer = answers[message.cmd] ?? null;
    if (isFailure(answer)) throw answer.fail instanceof Error || typeof answer.fail !== "string" ? answer.fail : new Error(answer.fail);
    return typeof answer === "function" ? answer(message.args) : answer;
  });
  window.webkit = { messageHandlers: { velmora: { postMessage } } };
  return { calls, callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args) };
}

export function removeFakeShell(): void {
  delete window.webkit;
}

/**
 * The bridge decides once per page whether it is inside the shell, so each
 * test that changes that loads the services afresh.
 */
export async function freshServices() {
  vi.resetModules();
  const native = await import("../services/native");
  const logger = await import("../services/logger");
  return { native, logger };
}
