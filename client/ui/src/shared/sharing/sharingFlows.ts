// The sharing dialogs' steps over the server, each one road: who holds a
// note or a docket, who may be given it, a grant or a revoke, and the same
// across several dockets. The dialogs call these, never the facade. They sit
// beside the dialogs rather than in the workspace's flows because the editor
// and the admin screens draw these dialogs too, and neither may reach the
// workspace's folder.

import type { Api } from "../../services/api";
import type { logger as pageLogger } from "../../services/logger";
import { describeFailure } from "../../services/logger";
import type { NotebookAclEntry, NotebookGrant, Peer } from "../../services/rest/wire";
import { errorText } from "../format";
import { aggregateAccess, notebookLabel, type BulkAccessLine } from "./bulkAccess";
import type { GrantLine } from "./sharingParts";

export type SharingApi = Pick<
  Api,
  "listPeers" | "listNoteAcl" | "listNotebookAcl" | "grantNoteAcl" | "grantNotebookAcl" | "revokeNoteAcl" | "revokeNotebookAcl"
>;

export interface SharingPorts {
  api: SharingApi;
  logger: Pick<typeof pageLogger, "warn">;
}

/** What one dialog shares: a note, or a docket. */
export type ShareTarget = { kind: "note"; noteId: string } | { kind: "docket"; notebookId: number };

/** The colleagues who could be given access. */
export function loadPeers(ports: SharingPorts): Promise<Peer[]> {
  return ports.api.listPeers();
}

/** Who holds a grant on the target now. */
export function loadGrants(ports: SharingPorts, target: ShareTarget): Promise<GrantLine[]> {
  return target.kind === "note" ? ports.api.listNoteAcl(target.noteId) : ports.api.listNotebookAcl(target.notebookId);
}

/**
 * Gives `userId` access to the target: a docket at `level`, a note always
 * with write access (the note dialog offers no level, and its hint says so).
 */
export async function grantAccess(ports: SharingPorts, target: ShareTarget, userId: string, level: NotebookGrant): Promise<void> {
  if (target.kind === "note") await ports.api.grantNoteAcl(target.noteId, userId, "write");
  else await ports.api.grantNotebookAcl(target.notebookId, userId, level);
}

export async function revokeAccess(ports: SharingPorts, target: ShareTarget, userId: string): Promise<void> {
  if (target.kind === "note") await ports.api.revokeNoteAcl(target.noteId, userId);
  else await ports.api.revokeNotebookAcl(target.notebookId, userId);
}

/**
 * The peers and who sits on which of `notebookIds`. A docket whose grants do not
 * load counts as having none (logged with its id), so one refused docket does
 * not hide the others; a failure to load the peers is thrown.
 */
export async function loadBulkAccess(ports: SharingPorts, notebookIds: readonly number[]): Promise<{ peers: Peer[]; lines: BulkAccessLine[] }> {
  const [peers, acls] = await Promise.all([
    ports.api.listPeers(),
    Promise.all(
      notebookIds.map(async (notebookId): Promise<[number, NotebookAclEntry[]]> => {
        try {
          return [notebookId, await ports.api.listNotebookAcl(notebookId)];
        } catch (err) {
          ports.logger.warn("BulkManageNotebookAccessModal.refresh", "ACL fetch failed for docket", { notebookId, err: describeFailure(err) });
          return [notebookId, []];
        }
      }),
    ),
  ]);
  return { peers, lines: aggregateAccess(notebookIds, new Map(acls)) };
}

export type BulkStep = { kind: "Grant"; level: NotebookGrant } | { kind: "Revoke" };

/**
 * One grant or revoke for `userId` on each of `notebookIds` in turn. A docket
 * that refuses is listed ("<name>: <reason>") and the others still run;
 * `onProgress` hears after each docket.
 */
export async function stepAcross(
  ports: SharingPorts,
  step: BulkStep,
  userId: string,
  notebookIds: readonly number[],
  namesById: Readonly<Record<number, string>>,
  onProgress: (done: number) => void,
): Promise<{ failures: string[] }> {
  const where = step.kind === "Grant" ? "BulkManageNotebookAccessModal.grantAcross" : "BulkManageNotebookAccessModal.revokeAcross";
  const warning = step.kind === "Grant" ? "per-docket grant failed" : "per-docket revoke failed";
  const failures: string[] = [];
  for (const [index, notebookId] of notebookIds.entries()) {
    try {
      if (step.kind === "Grant") await ports.api.grantNotebookAcl(notebookId, userId, step.level);
      else await ports.api.revokeNotebookAcl(notebookId, userId);
    } catch (err) {
      failures.push(`${notebookLabel(notebookId, namesById)}: ${errorText(err, "message")}`);
      ports.logger.warn(where, warning, { notebookId, userId, err: describeFailure(err) });
    }
    onProgress(index + 1);
  }
  return { failures };
}
