// Sharing what an import filled: every docket with every chosen colleague, one
// grant after the other, docket by docket, so the server sees them in a fixed
// order. The console's single-file import and the workspace's bulk import both
// come here; a grant that fails is counted and reported, never retried.

import type { NotebookGrant } from "../../services/rest/wire";
import type { ImportShareChoice } from "./ImportShareModal";

export interface GrantTally {
  users: number;
  ok: number;
  failed: number;
}

export interface GrantReport {
  /** A grant the server refused or that never arrived; ids only, for the caller's log line. */
  failed(notebookId: number, userId: string, failure: unknown): void;
  /** After each grant, succeeded or not. */
  step?(done: number, total: number): void;
}

/** The grants of `choice` on `notebookIds`; null when there is nothing to grant (no choice, nobody chosen, no docket). */
export async function grantImported(
  api: { grantNotebookAcl(notebookId: number, userId: string, permission: NotebookGrant): Promise<unknown> },
  notebookIds: readonly number[],
  choice: ImportShareChoice | null,
  report: GrantReport,
): Promise<GrantTally | null> {
  if (choice === null || choice.user_ids.length === 0 || notebookIds.length === 0) return null;
  const total = notebookIds.length * choice.user_ids.length;
  const tally: GrantTally = { users: choice.user_ids.length, ok: 0, failed: 0 };
  for (const notebookId of notebookIds) {
    for (const userId of choice.user_ids) {
      try {
        await api.grantNotebookAcl(notebookId, userId, choice.permission);
        tally.ok += 1;
      } catch (failure) {
        tally.failed += 1;
        report.failed(notebookId, userId, failure);
      }
      report.step?.(tally.ok + tally.failed, total);
    }
  }
  return tally;
}
