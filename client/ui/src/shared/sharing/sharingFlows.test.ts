import { describe, expect, it, vi } from "vitest";

import type { NotebookAclEntry, NotebookGrant } from "../../services/rest/wire";
import { grantAccess, loadBulkAccess, loadGrants, revokeAccess, stepAcross, type ShareTarget, type SharingApi, type SharingPorts } from "./sharingFlows";

// A facade that records each call as "member args…" and refuses the dockets in `refuse`.
function fakePorts(refuse: ReadonlySet<number> = new Set(), acl: Record<number, NotebookAclEntry[]> = {}) {
  const calls: string[] = [];
  const warn = vi.fn();
  const record = (member: string, ...args: unknown[]) => calls.push([member, ...args].join(" "));
  const refusing = (notebookId: number) => {
    if (refuse.has(notebookId)) throw new Error(`bad request: docket ${notebookId} says no`);
  };
  const api: SharingApi = {
    listPeers: async () => (record("listPeers"), [{ id: "u-nora", display_name: "Nora Nurse", role: "nurse" }]),
    listNoteAcl: async (noteId) => (record("listNoteAcl", noteId), []),
    listNotebookAcl: async (notebookId) => (record("listNotebookAcl", notebookId), refusing(notebookId), acl[notebookId] ?? []),
    grantNoteAcl: async (noteId, userId, level) => (record("grantNoteAcl", noteId, userId, level), {} as never),
    grantNotebookAcl: async (notebookId, userId, level) => (record("grantNotebookAcl", notebookId, userId, level), refusing(notebookId), {} as never),
    revokeNoteAcl: async (noteId, userId) => void record("revokeNoteAcl", noteId, userId),
    revokeNotebookAcl: async (notebookId, userId) => (record("revokeNotebookAcl", notebookId, userId), refusing(notebookId)),
  };
  const ports: SharingPorts = { api, logger: { warn } };
  return { ports, calls, warn };
}

const entry = (user_id: string, permission: NotebookGrant): NotebookAclEntry => ({
  user_id,
  user_email: `${user_id}@clinic.test`,
  user_display_name: user_id,
  permission,
  granted_at: "t",
});

describe("one target", () => {
  const note: ShareTarget = { kind: "note", noteId: "n-1" };
  const notebook: ShareTarget = { kind: "docket", notebookId: 7 };
  it.each([
    { name: "grants on a note, always with write access", run: (ports: SharingPorts) => grantAccess(ports, note, "u-nora", "read"), call: "grantNoteAcl n-1 u-nora write" },
    { name: "grants on a docket at the chosen level", run: (ports: SharingPorts) => grantAccess(ports, notebook, "u-nora", "limited"), call: "grantNotebookAcl 7 u-nora limited" },
    { name: "revokes on a note", run: (ports: SharingPorts) => revokeAccess(ports, note, "u-nora"), call: "revokeNoteAcl n-1 u-nora" },
    { name: "revokes on a docket", run: (ports: SharingPorts) => revokeAccess(ports, notebook, "u-nora"), call: "revokeNotebookAcl 7 u-nora" },
    { name: "lists a note's grants", run: (ports: SharingPorts) => loadGrants(ports, note), call: "listNoteAcl n-1" },
    { name: "lists a docket's grants", run: (ports: SharingPorts) => loadGrants(ports, notebook), call: "listNotebookAcl 7" },
  ])("$name", async ({ run, call }) => {
    const { ports, calls } = fakePorts();
    await run(ports);
    expect(calls).toEqual([call]);
  });

  it("passes a refusal on as it came", async () => {
    const { ports } = fakePorts(new Set([7]));
    await expect(grantAccess(ports, { kind: "docket", notebookId: 7 }, "u-nora", "read")).rejects.toThrow("docket 7 says no");
  });
});

describe("several dockets", () => {
  it.each([
    { name: "a grant", step: { kind: "Grant", level: "read" } as const, call: (id: number) => `grantNotebookAcl ${id} u-nora read` },
    { name: "a revoke", step: { kind: "Revoke" } as const, call: (id: number) => `revokeNotebookAcl ${id} u-nora` },
  ])("$name runs on every docket, lists the refusing one by name and logs only ids", async ({ step, call }) => {
    const { ports, calls, warn } = fakePorts(new Set([2]));
    const progress: number[] = [];
    const outcome = await stepAcross(ports, step, "u-nora", [1, 2, 3], { 1: "SMITH, John", 2: "BROWN, Alice" }, (done) => progress.push(done));
    expect(calls).toEqual([1, 2, 3].map(call));
    expect(progress).toEqual([1, 2, 3]);
    expect(outcome.failures).toEqual(["BROWN, Alice: bad request: docket 2 says no"]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(JSON.stringify(warn.mock.calls)).not.toContain("BROWN");
  });

  it("counts a docket whose grants do not load as having none, and still shows the others", async () => {
    const { ports, warn } = fakePorts(new Set([2]), { 1: [entry("u-dana", "write")], 3: [entry("u-dana", "read")] });
    const { peers, lines } = await loadBulkAccess(ports, [1, 2, 3]);
    expect(peers.map((peer) => peer.id)).toEqual(["u-nora"]);
    expect(lines).toEqual([expect.objectContaining({ user_id: "u-dana", notebookIds: [1, 3], level: "mixed" })]);
    expect(warn).toHaveBeenCalledWith("BulkManageNotebookAccessModal.refresh", "ACL fetch failed for docket", expect.objectContaining({ notebookId: 2 }));
  });
});
