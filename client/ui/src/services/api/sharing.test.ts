import { describe, expect, it, vi } from "vitest";

import { facadeFor } from "../../testSupport/facade";
import { LINK_NOTES_MISSING, REMINDERS_MISSING, UNLINK_NOTES_MISSING } from "./stubs";

const notebookEntry = { user_id: "u-2", user_email: "n@c.t", user_display_name: "Nurse", permission: "read" as const, granted_at: "2025-03-01T00:00:00Z" };
const noteEntry = { ...notebookEntry, granted_by_user_id: "u-1" };

function infoLines() {
  const lines: string[] = [];
  vi.spyOn(console, "info").mockImplementation((text: unknown) => void lines.push(String(text)));
  return lines;
}

describe("grants", () => {
  it("on a note: write by default, the granter left out, a line of ids", async () => {
    const lines = infoLines();
    const { api, calls } = facadeFor({ grantNoteAcl: () => ({ ...noteEntry, permission: "write", extra: 1 }) });
    await expect(api.grantNoteAcl("n-1", "u-2")).resolves.toEqual({ ...noteEntry, permission: "write", granted_by_user_id: null });
    expect(calls[0]!.args).toEqual(["n-1", "u-2", "write"]);
    expect(lines).toEqual(["[api.grantNoteAcl] granted {noteId=n-1, userId=u-2, permission=write}"]);
  });

  it("on a docket: write by default, the entry field by field", async () => {
    const lines = infoLines();
    const { api, calls } = facadeFor({ grantNotebookAcl: () => ({ ...notebookEntry, permission: "write", extra: 1 }) });
    await expect(api.grantNotebookAcl(3, "u-2")).resolves.toEqual({ ...notebookEntry, permission: "write" });
    expect(calls[0]!.args).toEqual([3, "u-2", "write"]);
    expect(lines).toEqual(["[api.grantNotebookAcl] granted {notebookId=3, userId=u-2, permission=write}"]);
  });

  it("lists and revokes", async () => {
    const lines = infoLines();
    const { api, entries } = facadeFor({
      listNoteAcl: () => [noteEntry],
      listNotebookAcl: () => [notebookEntry],
      revokeNoteAcl: () => ({ ok: true }),
      revokeNotebookAcl: () => ({ ok: true }),
    });
    await expect(api.listNoteAcl("n-1")).resolves.toEqual([noteEntry]);
    await expect(api.listNotebookAcl(3)).resolves.toEqual([notebookEntry]);
    await api.revokeNoteAcl("n-1", "u-2");
    await api.revokeNotebookAcl(3, "u-2");
    expect(entries()).toEqual(["listNoteAcl", "listNotebookAcl", "revokeNoteAcl", "revokeNotebookAcl"]);
    expect(lines).toEqual([
      "[api.revokeNoteAcl] revoked {noteId=n-1, userId=u-2}",
      "[api.revokeNotebookAcl] revoked {notebookId=3, userId=u-2}",
    ]);
  });
});

it("marks the all-staff thread read with a null peer", async () => {
  const { api, calls } = facadeFor({ markChatRead: () => ({ ok: true }), listPeers: () => [{ id: "u-2", display_name: "Nurse", role: "nurse" }] });
  await api.markChatRead(null, "m-9");
  await expect(api.listPeers()).resolves.toEqual([{ id: "u-2", display_name: "Nurse", role: "nurse" }]);
  expect(calls[0]!.args).toEqual([null, "m-9"]);
});

describe("members the server does not offer", () => {
  it.each([
    { member: "setReminder", text: REMINDERS_MISSING },
    { member: "clearReminder", text: REMINDERS_MISSING },
    { member: "linkNotes", text: LINK_NOTES_MISSING },
    { member: "unlinkNotes", text: UNLINK_NOTES_MISSING },
  ] as const)("$member fails with its text", async ({ member, text }) => {
    const { api } = facadeFor();
    await expect(api[member]("n-1", "x")).rejects.toThrow(text);
  });

  it.each([
    { member: "listRemindersForNote", value: [] },
    { member: "listLinks", value: [] },
    { member: "listBacklinks", value: [] },
    { member: "promoteTemplateNotebooks", value: 0 },
    { member: "backfillNotebookKeys", value: 0 },
    { member: "generateMissingMasters", value: 0 },
    { member: "cancelOperation", value: undefined },
  ] as const)("$member answers $value without a request", async ({ member, value }) => {
    const { api, calls } = facadeFor();
    await expect(api[member]("n-1")).resolves.toEqual(value);
    expect(calls).toEqual([]);
  });
});
