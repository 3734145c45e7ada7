// Why the open note's save did not go through, in the words the editor shows.
// The edits are kept on this computer in every case (see drafts.ts).

import { namingNote } from "../shared/format";

export type SaveProblem = { kind: "offline"; text: string } | { kind: "refused"; status: number; text: string };

export const SAVE_PROBLEM_TEXT = {
  offline: "Offline — changes kept on this computer",
  refusedBefore: "Your changes could not be saved: ",
  refusedAfter: "; they are kept on this computer",
} as const;

/** Statuses after which a retry cannot help until the user's access changes. */
const ACCESS_STATUSES = new Set([401, 403, 404]);

function statusOf(failure: unknown): number | null {
  if (failure instanceof Error && failure.name === "ApiRequestError") {
    const status = (failure as Error & { status?: unknown }).status;
    return typeof status === "number" ? status : null;
  }
  return null;
}

/**
 * A failure without a server reply (the request never got an answer) is an
 * outage; a refusal of access says what the server said. Other refusals (a
 * blank title) keep the plain unsaved mark: the user sees the cause.
 */
export function saveProblemOf(failure: unknown, note: { id: string; title: string } | null = null): SaveProblem | null {
  const status = statusOf(failure);
  // The web view's own error when no reply arrives is a TypeError.
  const unanswered = status === null ? failure instanceof TypeError : status === 502 || status === 503 || status === 504;
  if (unanswered) {
    return { kind: "offline", text: SAVE_PROBLEM_TEXT.offline };
  }
  if (status === null || !ACCESS_STATUSES.has(status)) return null;
  const message = namingNote(failure instanceof Error ? failure.message : String(failure), note);
  return { kind: "refused", status, text: `${SAVE_PROBLEM_TEXT.refusedBefore}${message}${SAVE_PROBLEM_TEXT.refusedAfter}` };
}
