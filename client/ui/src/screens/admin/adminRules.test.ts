import { describe, expect, it } from "vitest";

import type { AdminUser } from "../../services/rest/wire";
import { auditActor } from "./adminMessages";
import { BACKUP_TEXT, backupFileName, downloadEnd, downloadEndText, DOWNLOAD_EVENT, restoredText, savedText } from "./backupFileName";
import { detailLine, importedText } from "./importResultText";
import { userPatch } from "./users/userPatch";

const user: AdminUser = {
  id: "u-7",
  email: "doc@clinic.test",
  display_name: "Dr Doe",
  role: "doctor",
  active: true,
  created_at: "2025-03-01 09:00:00",
  last_login_at: null,
};

describe("userPatch", () => {
  it.each([
    { name: "nothing changed", form: { displayName: "Dr Doe", role: "doctor" as const, password: "" }, expected: { patch: {} } },
    { name: "only the role", form: { displayName: "Dr Doe", role: "nurse" as const, password: "" }, expected: { patch: { role: "nurse" } } },
    { name: "a name differing only by blanks", form: { displayName: "  Dr Doe ", role: "doctor" as const, password: "" }, expected: { patch: {} } },
    {
      name: "a new name, trimmed, and a password as typed",
      form: { displayName: " Dr Dee ", role: "doctor" as const, password: " long-enough " },
      expected: { patch: { display_name: "Dr Dee", password: " long-enough " } },
    },
    {
      name: "a 5-character password",
      form: { displayName: "Dr Dee", role: "admin" as const, password: "short" },
      expected: { error: "New password must be at least 8 characters (or leave blank)." },
    },
  ])("$name", ({ form, expected }) => {
    expect(userPatch(user, form)).toEqual(expected);
  });
});

describe("backup texts", () => {
  it("names the file after the UTC time to the second", () => {
    expect(backupFileName(new Date(Date.UTC(2025, 2, 4, 9, 5, 7, 123)))).toBe("velmora-backup-2025-03-04T09-05-07.vmbak");
  });

  it("groups the saved size", () => {
    expect(savedText("b.vmbak", 1234567)).toBe(
      "Saved b.vmbak (1,234,567 bytes). Store the password somewhere safe — you'll need it to restore.",
    );
  });

  it.each([
    {
      name: "the restore's counts in words",
      restored: { attachment_count: 0, created_at: "2026-12-01 10:00:00", note_count: 1204, notebook_count: 1, source_server_version: "0.1.0", user_count: 6 },
      text: "Restored. 6 users, 1 docket, 1,204 notes, 0 attachments. Restart the server before continuing.",
    },
    { name: "counts that are not numbers left out", restored: { user_count: "6", note_count: 2 }, text: "Restored. 2 notes. Restart the server before continuing." },
    { name: "no object at all", restored: null, text: "Restored. Restart the server before continuing." },
  ])("$name", ({ restored, text }) => {
    expect(restoredText(restored)).toBe(text);
  });
});

describe("the end of a backup's save, as the shell tells it", () => {
  const name = "velmora-backup-2025-03-04T09-05-07.vmbak";
  const tell = (target: EventTarget, detail: unknown) => target.dispatchEvent(new CustomEvent(DOWNLOAD_EVENT, { detail }));

  it.each([
    { name: "saved under the name the user chose", detail: { suggested: name, outcome: "saved", file_name: "clinic-march.vmbak" }, text: savedText("clinic-march.vmbak", 8635) },
    { name: "the save dialog cancelled", detail: { suggested: name, outcome: "cancelled", file_name: null }, text: BACKUP_TEXT.notSaved },
    { name: "the write failed", detail: { suggested: name, outcome: "failed", file_name: null }, text: BACKUP_TEXT.saveFailed },
    { name: "saved without a name is no save", detail: { suggested: name, outcome: "saved", file_name: "" }, text: BACKUP_TEXT.saveFailed },
  ])("$name", async ({ detail, text }) => {
    const target = new EventTarget();
    const waiting = downloadEnd(name, target);
    // Another download's end, and a malformed event, are not this one's.
    tell(target, { suggested: "other.vmbak", outcome: "saved", file_name: "other.vmbak" });
    tell(target, "saved");
    tell(target, detail);
    expect(downloadEndText(await waiting.ended, 8635)).toBe(text);
  });

  it("stops listening once told or stopped", async () => {
    const target = new EventTarget();
    const removed: string[] = [];
    const remove = target.removeEventListener.bind(target);
    target.removeEventListener = (type: string, listener: EventListenerOrEventListenerObject | null) => {
      removed.push(type);
      remove(type, listener);
    };
    const told = downloadEnd(name, target);
    tell(target, { suggested: name, outcome: "cancelled" });
    await told.ended;
    downloadEnd(name, target).stop();
    expect(removed).toEqual([DOWNLOAD_EVENT, DOWNLOAD_EVENT]);
  });
});

describe("the import result", () => {
  it.each([
    { notebooks: 1, tally: null, expected: 'Imported into "Batch".' },
    { notebooks: 3, tally: null, expected: 'Imported into "Batch" across 3 dockets.' },
    { notebooks: 1, tally: { users: 1, ok: 1, failed: 0 }, expected: 'Imported into "Batch" · shared with 1 user (1/1 grants applied).' },
    {
      notebooks: 3,
      tally: { users: 2, ok: 5, failed: 1 },
      expected:
        'Imported into "Batch" across 3 dockets · shared with 2 users (5/6 grants applied) — 1 grant failed — retry via Manage access on the affected docket(s).',
    },
    {
      notebooks: 2,
      tally: { users: 1, ok: 0, failed: 2 },
      expected: 'Imported into "Batch" across 2 dockets · shared with 1 user (0/2 grants applied) — 2 grants failed — retry via Manage access on the affected docket(s).',
    },
  ])("$expected", ({ notebooks, tally, expected }) => {
    expect(importedText("Batch", notebooks, tally)).toBe(expected);
  });

  it.each([
    { errors: [], expected: { counts: " 4 notes, 1 attachments.", warnings: null } },
    { errors: ["a"], expected: { counts: " 4 notes, 1 attachments.", warnings: { label: "1 parser warning(s):", text: "a" } } },
    { errors: ["a", "b", "c"], expected: { counts: " 4 notes, 1 attachments.", warnings: { label: "3 parser warning(s):", text: "a; b; c" } } },
    { errors: ["a", "b", "c", "d"], expected: { counts: " 4 notes, 1 attachments.", warnings: { label: "4 parser warning(s):", text: "a; b; c…" } } },
  ])("the detail line with $errors.length warning(s)", ({ errors, expected }) => {
    expect(detailLine({ notebook_id: 1, notebook_name: "Batch", notes_imported: 4, attachments_imported: 1, errors })).toEqual(expected);
  });
});

it.each([
  { entry: { actor_display_name: "Dr Doe", actor_user_id: "u-1" }, expected: "Dr Doe" },
  { entry: { actor_display_name: null, actor_user_id: "u-1" }, expected: "u-1" },
  { entry: { actor_display_name: null, actor_user_id: null }, expected: "—" },
])("the audit actor is $expected", ({ entry, expected }) => {
  expect(auditActor(entry)).toBe(expected);
});
