// How a failure is written to the log, apart from the logger so that modules
// that run without a page (the flows) describe a failure without reaching the
// shell's bridge.

import type { ApiRequestError } from "./rest/ApiRequestError";

/**
 * A server refusal is described by its status and code only: its message can
 * name a patient (a docket name in a 409), and the screen shows it anyway.
 */
export function describeFailure(failure: unknown): unknown {
  // By name, not class: a reloaded module (tests, hot reload) has a class of its own.
  if (failure instanceof Error && failure.name === "ApiRequestError") {
    const { status, code } = failure as ApiRequestError;
    return `${failure.name} ${status} ${code}`;
  }
  return failure;
}
