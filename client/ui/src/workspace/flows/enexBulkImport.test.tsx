import { screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { RealtimeContext } from "../../shared/realtimeContext";
import type { EnexImportSummary } from "../../services/api";
import type { ImportJob, ImportPhase, NotebookGrant } from "../../services/rest/wire";
import { fakeHub } from "../../testSupport/chat";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { makeUser } from "../../testSupport/records";
import { workspacePortsFor } from "../../testSupport/workspace";
import { OverlayHost } from "../OverlayHost";
import { enexBulkImport, ENEX_DIALOG, uploadFailureText } from "./enexBulkImport";
import { filePrefix, progressFromJob, startingProgress, warningSuffix, type ImportFile } from "./importProgress";

describe("progress from a job snapshot", () => {
  const file = (size: number | null, prefix = ""): ImportFile => ({ prefix, name: "clinic.enex", size });
  const job = (phase: ImportPhase, error_count = 0): Pick<ImportJob, "phase" | "error_count"> => ({ phase, error_count });

  it("starts connecting with an empty bar", () => {
    expect(startingProgress(file(10, "[2/3] "))).toEqual({ title: "[2/3] Importing clinic.enex", stage: "Connecting…", current: 0, total: 0 });
  });

  it.each<[string, Pick<ImportJob, "phase" | "error_count">, ImportFile, unknown]>([
    [
      "uploading with a known size",
      job({ kind: "uploading", bytes_received: 1_500_000 }),
      file(3_000_000),
      { title: "Uploading clinic.enex", stage: "Uploading 1.5 MB / 3.0 MB", current: 1_500_000, total: 3_000_000 },
    ],
    [
      "uploading with an unknown size",
      job({ kind: "uploading", bytes_received: 12_300_000 }),
      file(null),
      { title: "Uploading clinic.enex", stage: "Uploading 12.3 MB so far", current: 0, total: 0 },
    ],
    [
      "uploading with a size of zero",
      job({ kind: "uploading", bytes_received: 0 }, 2),
      file(0),
      { title: "Uploading clinic.enex", stage: "Uploading 0 B so far  ·  2 warnings so far", current: 0, total: 0 },
    ],
    [
      "reading titles",
      job({ kind: "pass1", titles_seen: 1_234 }),
      file(10, "[1/2] "),
      { title: "[1/2] Reading clinic.enex", stage: "Reading titles · 1,234 found", current: 0, total: 0 },
    ],
    [
      "importing notes with a warning",
      job({ kind: "pass2", notes_processed: 40, total: 90 }, 1),
      file(10),
      { title: "Importing clinic.enex", stage: "Importing notes  ·  1 warning so far", current: 40, total: 90 },
    ],
    ["a finished job", job({ kind: "complete" }, 3), file(10), null],
    ["a failed job", job({ kind: "failed", error: "boom" }), file(10), null],
  ])("%s", (_case, snapshot, shownFile, expected) => {
    expect(progressFromJob(snapshot, shownFile)).toEqual(expected);
  });

  it.each([
    [1, 1, ""],
    [1, 2, "[1/2] "],
    [2, 2, "[2/2] "],
  ])("file %i of %i has the prefix %j", (position, count, prefix) => {
    expect(filePrefix(position, count)).toBe(prefix);
  });

  it("writes no suffix without warnings", () => {
    expect([warningSuffix(0), warningSuffix(1), warningSuffix(5)]).toEqual(["", "  ·  1 warning so far", "  ·  5 warnings so far"]);
  });
});

/** A summary, or the plain text a failed native command rejects with. */
type Outcome = EnexImportSummary | string;

function summary(notes: number, notebooks: [number, string, number][], warnings: { title: string; message: string; phase: string }[] = []): EnexImportSummary {
  return {
    source_file: "",
    notes_imported: notes,
    attachments_imported: 1,
    errors: warnings.map((warning) => warning.message),
    template_origins_resolved: 0,
    master_links_added: 0,
    notes_per_notebook: Object.fromEntries(notebooks.map(([, name, count]) => [name, count])),
    notebook_ids: notebooks.map(([id]) => id),
    error_details: warnings,
  };
}

/** The flow over fakes, with one timeline of what the user would see and what was called. */
function importWith(picked: string | string[] | null, outcomes: Record<string, Outcome>, refusedGrants: string[] = []) {
  const setup = workspacePortsFor({ listNotebooks: () => [], listTags: () => [], listTemplates: () => [], listRecentNotes: () => ({ notes: [], total: 0 }) });
  const timeline: string[] = [];
  const { ports } = setup;
  const dispatch = ports.dispatch;
  ports.dispatch = (action) => {
    if (action.type === "patch" && "progress" in action.patch) {
      const progress = action.patch.progress;
      timeline.push(progress ? `progress ${progress.title} | ${progress.stage} | ${progress.current}/${progress.total}` : "progress closed");
    }
    if (action.type === "libraryLoaded") timeline.push("library reloaded");
    if (action.type === "listLoaded") timeline.push("list reloaded");
    if (action.type === "allNotesLoaded") timeline.push("all notes reloaded");
    dispatch(action);
  };
  ports.toast = (text, ms) => void timeline.push(`toast ${text} (${ms})`);
  ports.clearToastAfter = (ms) => void timeline.push(`toast cleared after ${ms}`);
  const openDialog = vi.fn(async () => picked);
  ports.openDialog = openDialog as unknown as typeof ports.openDialog;
  const grants: string[] = [];
  ports.api = {
    ...ports.api,
    statFileSize: vi.fn(async (path: string) => {
      if (path.endsWith("unknown.enex")) throw "no such file";
      return 2_000;
    }),
    importEnexBulk: vi.fn(async (path: string, _name: string | null, onProgress?: (job: ImportJob) => void) => {
      onProgress?.({ job_id: "j", started_at: "", updated_at: "", completed_at: null, phase: { kind: "uploading", bytes_received: 1_000 }, error_count: 0, recent_errors: [], summary: null });
      const outcome = outcomes[path]!;
      if (typeof outcome === "string") throw outcome;
      return outcome;
    }),
    grantNotebookAcl: vi.fn(async (notebookId: number, userId: string, permission: NotebookGrant = "write") => {
      grants.push(`${notebookId}:${userId}:${permission}`);
      if (refusedGrants.includes(`${notebookId}:${userId}`)) throw new Error("not found: user gone");
      return { user_id: userId, user_email: "", user_display_name: "", permission, granted_at: "" };
    }),
  };
  return { ...setup, timeline, grants, openDialog };
}

beforeEach(() => {
  for (const level of ["error", "warn", "info", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

describe("the bulk import", () => {
  it("imports two files in order, shares every docket, sums up, reloads, then clears the toast", async () => {
    const run = importWith(["/home/desk/a.enex", "C:\\exports\\b.enex"], {
      "/home/desk/a.enex": summary(3, [[7, "SMITH, John", 3]], [{ title: "Visit", message: "bad image", phase: "pass2" }]),
      "C:\\exports\\b.enex": summary(2, [[8, "DOE, Jane", 1], [7, "SMITH, John", 1]]),
    }, ["8:u-dora"]);
    await enexBulkImport(run.ports, { user_ids: ["u-nora", "u-dora"], permission: "read" });
    expect(run.openDialog).toHaveBeenCalledWith(ENEX_DIALOG);
    expect(run.grants).toEqual(["7:u-nora:read", "7:u-dora:read", "8:u-nora:read", "8:u-dora:read"]);
    expect(run.timeline).toEqual([
      "progress [1/2] Importing a.enex | Connecting… | 0/0",
      "progress [1/2] Uploading a.enex | Uploading 1.0 KB / 2.0 KB | 1000/2000",
      "progress [2/2] Importing b.enex | Connecting… | 0/0",
      "progress [2/2] Uploading b.enex | Uploading 1.0 KB / 2.0 KB | 1000/2000",
      "progress Sharing 2 dockets with 2 users | linking | 0/4",
      "progress Sharing imported dockets | linking | 1/4",
      "progress Sharing imported dockets | linking | 2/4",
      "progress Sharing imported dockets | linking | 3/4",
      "progress Sharing imported dockets | linking | 4/4",
      "progress closed",
      "toast Imported 5 notes across 2 dockets · shared with 2 users (3/4 grants applied, 1 failed — retry via Manage access). (null)",
      "library reloaded",
      "list reloaded",
      "all notes reloaded",
      "toast cleared after 4500",
    ]);
    expect(run.state().importErrors).toEqual({
      errors: [{ title: "[a.enex] Visit", message: "bad image", phase: "pass2" }],
      notesImported: 5,
      attachmentsImported: 2,
      sourceFile: undefined,
    });
  });

  it.each<[string, string | string[], Record<string, Outcome>, string]>([
    ["one file shared with one user", "/x/one.enex", { "/x/one.enex": summary(5, [[7, "SMITH, John", 5]]) }, "Imported 5 notes across 1 docket · shared with 1 user (1/1 grants applied)."],
    ["a file of one note", ["/x/one.enex"], { "/x/one.enex": summary(1, [[7, "SMITH, John", 1]]) }, "Imported 1 note across 1 docket · shared with 1 user (1/1 grants applied)."],
  ])("sums up %s", async (_case, picked, outcomes, text) => {
    const run = importWith(picked, outcomes);
    await enexBulkImport(run.ports, { user_ids: ["u-nora"], permission: "write" });
    expect(run.timeline).toContain(`toast ${text} (null)`);
    expect(run.timeline).toContain("progress Sharing 1 docket with 1 user | linking | 0/1");
  });

  it("without sharing grants nothing, and a size it cannot read shows the upload as so far", async () => {
    const run = importWith("/x/unknown.enex", { "/x/unknown.enex": summary(2, [[7, "SMITH, John", 2]], [{ title: "", message: "m", phase: "" }]) });
    await enexBulkImport(run.ports, null);
    expect(run.grants).toEqual([]);
    expect(run.timeline).toContain("progress Uploading unknown.enex | Uploading 1.0 KB so far | 0/0");
    expect(run.timeline).toContain("toast Imported 2 notes across 1 docket. (null)");
    expect(run.state().importErrors).toMatchObject({ errors: [{ title: "", message: "m", phase: "" }], sourceFile: "unknown.enex" });
  });

  it.each([
    {
      name: "the server's JSON error body",
      text: 'server returned 400 Bad Request: {"error":"bad request: ENEX contained zero parseable notes","code":"bad_request"}',
      shown: "bad request: ENEX contained zero parseable notes",
    },
    { name: "the framework's plain-text reply", text: "server returned 413 Payload Too Large: length limit exceeded", shown: "length limit exceeded" },
    { name: "a proxy's HTML page", text: "server returned 502 Bad Gateway: <html><body>502</body></html>", shown: "the server answered 502 Bad Gateway" },
    { name: "a JSON body without a message", text: 'server returned 500 Internal Server Error: {"code":"internal"}', shown: "the server answered 500 Internal Server Error" },
    { name: "an empty body", text: "server returned 403 Forbidden: ", shown: "the server answered 403 Forbidden" },
    { name: "a failure before any reply", text: "open /x/a.enex: No such file or directory", shown: "open /x/a.enex: No such file or directory" },
  ])("tells an upload's failure as the user reads it: $name", async ({ text, shown }) => {
    expect(uploadFailureText(text)).toBe(shown);
    const run = importWith("/x/a.enex", { "/x/a.enex": text });
    await enexBulkImport(run.ports, null);
    expect(run.timeline).toContain(`toast Import failed for a.enex: ${shown} (null)`);
  });

  it("shows no summary when every file fails, and clears the last failure after the reloads", async () => {
    const run = importWith(["/x/a.enex", "/x/b.enex"], {
      "/x/a.enex": "upload to http://s/api/admin/import-enex: 400 bad request: ENEX contained zero parseable notes",
      "/x/b.enex": "read /x/b.enex: No such file or directory",
    });
    await enexBulkImport(run.ports, { user_ids: ["u-nora"], permission: "read" });
    expect(run.grants).toEqual([]);
    expect(run.timeline.slice(-6)).toEqual([
      "toast Import failed for b.enex: read /x/b.enex: No such file or directory (null)",
      "progress closed",
      "library reloaded",
      "list reloaded",
      "all notes reloaded",
      "toast cleared after 4500",
    ]);
    expect(run.timeline.filter((line) => line.startsWith("toast Imported"))).toEqual([]);
    expect(run.state().importErrors).toBeNull();
  });

  it("stops after a cancelled file, yet shares what was imported and reloads", async () => {
    const run = importWith(["/x/a.enex", "/x/b.enex", "/x/c.enex"], {
      "/x/a.enex": summary(4, [[7, "SMITH, John", 4]]),
      "/x/b.enex": "Upload Cancelled by the user",
      "/x/c.enex": summary(9, [[9, "LATE, Lou", 9]]),
    });
    await enexBulkImport(run.ports, { user_ids: ["u-nora"], permission: "read" });
    expect(run.ports.api.importEnexBulk).toHaveBeenCalledTimes(2);
    expect(run.grants).toEqual(["7:u-nora:read"]);
    const cancelled = run.timeline.indexOf("toast Import cancelled. (2500)");
    expect(run.timeline[cancelled - 1]).toBe("progress closed");
    expect(run.timeline.slice(cancelled + 1, cancelled + 2)).toEqual(["progress Sharing 1 docket with 1 user | linking | 0/1"]);
    expect(run.timeline.slice(-5)).toEqual(["toast Imported 4 notes across 1 docket · shared with 1 user (1/1 grants applied). (null)", "library reloaded", "list reloaded", "all notes reloaded", "toast cleared after 4500"]);
  });

  it("stops at once when no file is chosen", async () => {
    const run = importWith(null, {});
    await enexBulkImport(run.ports, { user_ids: ["u-nora"], permission: "read" });
    expect(run.timeline).toEqual([]);
  });

  it("logs no docket name or note title", async () => {
    const lines: string[] = [];
    const run = importWith(["/x/a.enex", "/x/b.enex"], {
      "/x/a.enex": summary(1, [[7, "SMITH, John", 1]], [{ title: "SMITH, John visit", message: "m", phase: "pass2" }]),
      "/x/b.enex": "cancel",
    }, ["7:u-nora"]);
    const record = (target: string, message: string, ...values: unknown[]) => void lines.push([target, message, JSON.stringify(values)].join(" "));
    run.ports.logger = { error: record, warn: record, info: record, debug: record };
    await enexBulkImport(run.ports, { user_ids: ["u-nora"], permission: "read" });
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.filter((line) => line.includes("SMITH"))).toEqual([]);
  });
});

it("shows the import's progress without a Cancel", () => {
  const { services } = servicesForTest();
  const state = workspacePortsFor().state();
  renderWithServices(
    <RealtimeContext.Provider value={fakeHub()}>
      <OverlayHost
        state={{ ...state, welcomeShown: true, progress: { title: "[1/2] Importing a.enex", stage: "Connecting…", current: 0, total: 0 } }}
        user={makeUser()}
        serverUrl=""
        toast={null}
        onCreateNote={vi.fn()}
        onCloseNewNote={vi.fn()}
        onExportDone={vi.fn()}
        onCloseExport={vi.fn()}
        onCancelConfirm={vi.fn()}
        onCloseImportErrors={vi.fn()}
        onCloseAdmin={vi.fn()}
        onAdminLibraryChanged={vi.fn()}
        onCloseSettings={vi.fn()}
        onWelcomeDismissed={vi.fn()}
        onOpenSharedTarget={vi.fn()}
        onCancelImportShare={vi.fn()}
        onSubmitImportShare={vi.fn()}
      />
    </RealtimeContext.Provider>,
    services,
  );
  const dialog = screen.getByRole("dialog", { name: "[1/2] Importing a.enex" });
  expect(dialog.querySelectorAll("button")).toHaveLength(0);
});
