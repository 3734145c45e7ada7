// Who holds which grant across several dockets: one line per user, with one
// level when it is the same everywhere they sit, else "mixed".

import type { NotebookAclEntry, NotebookGrant, Peer } from "../../services/rest/wire";

export interface BulkAccessLine {
  user_id: string;
  user_display_name: string;
  user_email: string;
  /** The docket ids the user holds a grant on, in the selection's order. */
  notebookIds: number[];
  level: NotebookGrant | "mixed";
}

/** aclByNotebook: the grant lines of each selected docket (a docket that failed to load has none). */
export function aggregateAccess(notebookIds: readonly number[], aclByNotebook: ReadonlyMap<number, readonly NotebookAclEntry[]>): BulkAccessLine[] {
  const byUser = new Map<string, { entry: NotebookAclEntry; levels: Map<number, NotebookGrant> }>();
  for (const notebookId of notebookIds) {
    for (const entry of aclByNotebook.get(notebookId) ?? []) {
      let line = byUser.get(entry.user_id);
      if (!line) {
        line = { entry, levels: new Map() };
        byUser.set(entry.user_id, line);
      }
      line.levels.set(notebookId, entry.permission);
    }
  }
  const lines = [...byUser.values()].map(({ entry, levels }) => {
    const distinct = new Set(levels.values());
    return {
      user_id: entry.user_id,
      user_display_name: entry.user_display_name,
      user_email: entry.user_email,
      notebookIds: notebookIds.filter((id) => levels.has(id)),
      level: distinct.size === 1 ? [...distinct][0]! : ("mixed" as const),
    };
  });
  return lines.sort((a, b) => a.user_display_name.localeCompare(b.user_display_name));
}

export interface BulkCandidate {
  peer: Peer;
  /** How many of the selected dockets the peer already sits on. */
  alreadyOn: number;
}

/** Peers who do not yet hold a grant on every selected docket. */
export function bulkCandidates(peers: readonly Peer[], lines: readonly BulkAccessLine[], selectedCount: number): BulkCandidate[] {
  const counts = new Map(lines.map((line) => [line.user_id, line.notebookIds.length]));
  return peers
    .map((peer) => ({ peer, alreadyOn: counts.get(peer.id) ?? 0 }))
    .filter((candidate) => candidate.alreadyOn < selectedCount);
}

export function notebookLabel(notebookId: number, namesById: Readonly<Record<number, string>>): string {
  return namesById[notebookId] ?? `#${notebookId}`;
}
