import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { AdminUser, AuditEntry, AuditPage, UploadEnexResponse } from "../../services/rest/wire";
import { deferred } from "../../testSupport/fakeRestApi";
import { makeUser } from "../../testSupport/records";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { AdminOverlay } from "./AdminOverlay";

const admin = makeUser({ id: "u-admin", email: "admin@clinic.test", display_name: "Clinic Admin", role: "admin" });

function adminUser(overrides: Partial<AdminUser>): AdminUser {
  return { id: "u-x", email: "x@clinic.test", display_name: "X", role: "doctor", active: true, created_at: "2025-03-01 09:00:00", last_login_at: null, ...overrides };
}

function entry(overrides: Partial<AuditEntry>): AuditEntry {
  return { id: 1, ts: "2025-03-04 09:05:07", actor_user_id: null, actor_display_name: null, action: "login", note_id: null, notebook_id: null, details: null, ip: null, ...overrides };
}

function openConsole(answers: Parameters<typeof servicesForTest>[0], tab?: string) {
  const test = servicesForTest(answers, { session: { token: "tok-1", user: admin } });
  const onLibraryChanged = vi.fn(async () => undefined);
  renderWithServices(<AdminOverlay currentUser={admin} onClose={() => {}} onLibraryChanged={onLibraryChanged} />, test.services);
  if (tab) fireEvent.click(screen.getByRole("button", { name: tab }));
  return { ...test, onLibraryChanged };
}

beforeEach(() => {
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe("the users tab", () => {
  const users = [adminUser({ id: "u-admin", email: "admin@clinic.test", role: "admin" }), adminUser({ id: "u-2", email: "gone@clinic.test", active: false }), adminUser({ id: "u-3", email: "doc@clinic.test" })];

  it("offers no deactivation of one's own account and asks before deactivating another", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { callsOf } = openConsole({ listUsers: () => users });
    const own = within((await screen.findByText("admin@clinic.test")).closest("tr")!).getByRole<HTMLButtonElement>("button", { name: "Deactivate" });
    expect(own.disabled).toBe(true);
    expect(own.title).toBe("You can't deactivate your own account");

    const other = within(screen.getByText("doc@clinic.test").closest("tr")!).getByRole<HTMLButtonElement>("button", { name: "Deactivate" });
    expect(other.title).toBe("Deactivate this user; their sessions are revoked immediately.");
    fireEvent.click(other);
    expect(confirm).toHaveBeenCalledWith("Deactivate doc@clinic.test? Their active sessions will be revoked immediately.");
    expect(callsOf("deactivateUser")).toEqual([]);
  });

  it("reactivates through updateUser and shows a failure in an alert box", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { callsOf } = openConsole({
      listUsers: () => users,
      updateUser: () => {
        throw new Error("server said no");
      },
    });
    fireEvent.click(within((await screen.findByText("gone@clinic.test")).closest("tr")!).getByRole("button", { name: "Reactivate" }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("server said no"));
    expect(callsOf("updateUser")[0]!.args).toEqual(["u-2", { active: true }]);
  });

  it("closes the edit dialog without a request when nothing changed", async () => {
    const { callsOf } = openConsole({ listUsers: () => users });
    fireEvent.click(within((await screen.findByText("doc@clinic.test")).closest("tr")!).getByRole("button", { name: "Edit…" }));
    const dialog = screen.getByRole("dialog", { name: "Edit user · doc@clinic.test" });
    fireEvent.change(within(dialog).getByLabelText("Display name"), { target: { value: " X " } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save changes" })));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(callsOf("updateUser")).toEqual([]);
  });
});

describe("the audit tab", () => {
  it("asks with limit 300 and the filter exactly as typed, without it when empty", async () => {
    const { callsOf } = openConsole({ listUsers: () => [], listAudit: () => ({ entries: [], total: 0 }) }, "Audit log");
    const filter = screen.getByPlaceholderText("Filter by action (e.g. login, note.create)");
    fireEvent.change(filter, { target: { value: " note.create" } });
    fireEvent.change(filter, { target: { value: "" } });
    await waitFor(() => expect(callsOf("listAudit")).toHaveLength(3));
    expect(callsOf("listAudit").map((call) => call.args[0])).toEqual([
      { limit: 300, action: undefined },
      { limit: 300, action: " note.create" },
      { limit: 300, action: undefined },
    ]);
  });

  it("shows only the newest load's reply when an older one lands last", async () => {
    const replies = [deferred<AuditPage>(), deferred<AuditPage>(), deferred<AuditPage>()];
    let asked = 0;
    openConsole({ listUsers: () => [], listAudit: () => replies[asked++]!.promise }, "Audit log");
    const filter = screen.getByPlaceholderText("Filter by action (e.g. login, note.create)");
    fireEvent.change(filter, { target: { value: "logi" } });
    fireEvent.change(filter, { target: { value: "login" } });
    await act(async () => replies[2]!.resolve({ entries: [entry({ id: 5, action: "login" })], total: 1 }));
    expect(screen.queryByText("Loading…")).toBeNull();
    await act(async () => replies[1]!.resolve({ entries: [], total: 0 }));
    await act(async () => replies[0]!.resolve({ entries: [entry({ id: 6, action: "logout" })], total: 1 }));
    expect(screen.getAllByRole("row").slice(1).map((row) => row.querySelector("code")?.textContent)).toEqual(["login"]);
    expect(screen.queryByText("No entries.")).toBeNull();
  });

  it("shows the actor fallbacks and the note and docket lines, and 'No entries.' only when not loading", async () => {
    const held = deferred<AuditPage>();
    let first = true;
    openConsole(
      {
        listUsers: () => [],
        listAudit: () => {
          if (!first) return held.promise;
          first = false;
          return {
            entries: [
              entry({ id: 1, actor_display_name: "Dr Doe", actor_user_id: "u-1", note_id: "n-9", notebook_id: 4, details: "edited" }),
              entry({ id: 2, actor_user_id: "u-2" }),
              entry({ id: 3 }),
            ],
            total: 3,
          };
        },
      },
      "Audit log",
    );
    await screen.findByText("Dr Doe");
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((row) => row.children[1]!.textContent)).toEqual(["Dr Doe", "u-2", "—"]);
    expect(rows[0]!.children[3]!.textContent).toBe("editednote: n-9docket: 4");
    expect([...rows[1]!.querySelectorAll(".admin-tab__audit-meta")]).toEqual([]);

    fireEvent.change(screen.getByPlaceholderText("Filter by action (e.g. login, note.create)"), { target: { value: "x" } });
    await screen.findByText("Loading…");
    await act(async () => held.resolve({ entries: [], total: 0 }));
    expect(screen.queryByText("Loading…")).toBeNull();
    expect(screen.getByText("No entries.").getAttribute("colspan")).toBe("4");
  });
});

describe("the backup tab", () => {
  it("asks for a file before any confirmation", async () => {
    const confirm = vi.spyOn(window, "confirm");
    const { calls } = openConsole({ listUsers: () => [] }, "Backup & restore");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Restore" })));
    screen.getByText("Pick a .vmbak file first.");
    expect(confirm).not.toHaveBeenCalled();
    expect(calls.filter((call) => call.entry !== "listUsers")).toEqual([]);
  });

  it("saves the blob under the client's name and reports its grouped size", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(Date.UTC(2025, 2, 4, 9, 5, 7, 123)));
    const created = vi.fn(() => "blob:backup");
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: created, revokeObjectURL: vi.fn() }));
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    openConsole({ listUsers: () => [], createBackup: () => new Blob(["x".repeat(1234)]) }, "Backup & restore");
    const password = screen.getByLabelText<HTMLInputElement>("Backup password (≥ 8 characters)");
    fireEvent.change(password, { target: { value: "backup-pass" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create encrypted backup" })));
    await screen.findByText(
      "Saved velmora-backup-2025-03-04T09-05-07.vmbak (1,234 bytes). Store the password somewhere safe — you'll need it to restore.",
    );
    expect(clicked).toEqual(["velmora-backup-2025-03-04T09-05-07.vmbak"]);
    expect(password.value).toBe("");
    vi.useRealTimers();
  });
});

describe("the import tab", () => {
  const reply: UploadEnexResponse = {
    notebook_id: 7,
    notebook_name: "Batch",
    notes_imported: 2,
    attachments_imported: 0,
    errors: ["w"],
    error_details: [{ title: "", message: "w", phase: "pass1" }],
  };

  function chooseFile() {
    const file = new File(["<en-export/>"], "clinic.enex", { type: "application/xml" });
    fireEvent.change(screen.getByLabelText("ENEX file"), { target: { files: [file] } });
  }

  it("imports nothing when the share picker is cancelled, and keeps the file", async () => {
    const { callsOf } = openConsole({ listUsers: () => [], importEnex: () => reply }, "Import ENEX");
    chooseFile();
    // Submitted directly: jsdom keeps no real file list for its "required" check.
    fireEvent.submit(screen.getByRole("button", { name: "Upload + import" }).closest("form")!);
    fireEvent.click(screen.getByRole("button", { name: "Cancel import" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(callsOf("importEnex")).toEqual([]);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Upload + import" }).disabled).toBe(false);
  });

  it.each([
    { name: "with error details", details: reply.error_details!, dialog: true },
    { name: "without error details", details: [], dialog: false },
  ])("opens the errors dialog only $name", async ({ details, dialog }) => {
    const { onLibraryChanged } = openConsole({ listUsers: () => [], importEnex: () => ({ ...reply, error_details: details }) }, "Import ENEX");
    chooseFile();
    // Submitted directly: jsdom keeps no real file list for its "required" check.
    fireEvent.submit(screen.getByRole("button", { name: "Upload + import" }).closest("form")!);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Skip — import only" })));
    await screen.findByText(/^Imported into "Batch"\./);
    expect(screen.queryByRole("dialog", { name: "Import finished — 1 warning" }) !== null).toBe(dialog);
    expect(onLibraryChanged).toHaveBeenCalledTimes(1);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Upload + import" }).disabled).toBe(true);
  });
});
