import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ImportJob, UploadEnexResponse } from "../rest/wire";
import { ApiRequestError } from "../rest/ApiRequestError";
import { deferred } from "../../testSupport/fakeRestApi";
import { freshServices, installFakeShell, removeFakeShell, type ShellAnswer } from "../../testSupport/fakeShell";
import { summaryOfBulk, summaryOfUpload } from "./importSummary";

const reply: UploadEnexResponse = {
  notebook_id: 7,
  notebook_name: "Jones, Mary",
  notes_imported: 5,
  attachments_imported: 1,
  errors: ["w"],
};

function job(phase: ImportJob["phase"]): ImportJob {
  return { job_id: "j", started_at: "", updated_at: "", completed_at: null, phase, error_count: 0, recent_errors: [], summary: null };
}

describe("the summary mappings", () => {
  it("read an older server's reply with every default", () => {
    expect(summaryOfUpload({ ...reply, error_details: [{ title: "t", message: "m" }] }, "clinic.enex")).toEqual({
      source_file: "clinic.enex",
      notebook_name: "Jones, Mary",
      notes_imported: 5,
      attachments_imported: 1,
      errors: ["w"],
      template_origins_resolved: 0,
      master_links_added: 0,
      notebook_ids: [7],
      error_details: [{ title: "t", message: "m", phase: "" }],
    });
    expect(summaryOfBulk(reply, "C:\\exports\\clinic.enex")).toMatchObject({
      source_file: "clinic.enex",
      notes_per_notebook: { "Jones, Mary": 5 },
      notebook_ids: [7],
      error_details: [],
    });
  });

  it("take the dockets, renamed counts and phases of a newer reply", () => {
    const newer: UploadEnexResponse = {
      ...reply,
      templates_imported: 2,
      patient_notes_routed: 3,
      error_details: [{ title: "t", message: "m", phase: "pass2-insert" }],
      notebooks: [
        { notebook_id: 8, notebook_name: "A", notes: 2, is_patient_docket: true },
        { notebook_id: 9, notebook_name: "B", notes: 3, is_patient_docket: true },
      ],
    };
    const summary = summaryOfBulk(newer, "/home/desk/exports/clinic.enex");
    expect(summary).toMatchObject({
      source_file: "clinic.enex",
      template_origins_resolved: 2,
      master_links_added: 3,
      notebook_ids: [8, 9],
      notes_per_notebook: { A: 2, B: 3 },
      error_details: [{ title: "t", message: "m", phase: "pass2-insert" }],
    });
    expect(summary).not.toHaveProperty("notebook_name");
  });
});

describe("the import members", () => {
  let lines: string[];
  beforeEach(() => {
    lines = [];
    for (const level of ["info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, level).mockImplementation((...values: unknown[]) => void lines.push(String(values[0])));
    }
  });
  afterEach(() => {
    removeFakeShell();
    vi.useRealTimers();
  });

  async function facadeInShell(shell: Record<string, ShellAnswer>, ...setup: Parameters<typeof import("../../testSupport/facade").facadeFor>) {
    const fake = installFakeShell(shell);
    await freshServices();
    const { facadeFor } = await import("../../testSupport/facade");
    return { shell: fake, ...facadeFor(...setup) };
  }

  it("refuses a bulk import while signed out, before any timer or native call", async () => {
    vi.useFakeTimers();
    const { api, shell } = await facadeInShell({}, {}, { session: false });
    await expect(api.importEnexBulk("/x/clinic.enex", null, () => {})).rejects.toThrow(
      "ENEX import requires an active server session — sign in first.",
    );
    expect(vi.getTimerCount()).toBe(0);
    expect(shell.callsOf("upload_enex_file")).toEqual([]);
  });

  it("polls every 2000 ms without waiting for a poll, skips null, only warns on a failed poll, and looks once more at the end", async () => {
    vi.useFakeTimers();
    const upload = deferred<UploadEnexResponse>();
    const slowPoll = deferred<ImportJob | null>();
    const answers = [
      () => slowPoll.promise,
      () => null,
      () => {
        throw new ApiRequestError(500, "internal", "busy");
      },
      () => job({ kind: "complete" }),
    ];
    const { api, shell, callsOf } = await facadeInShell(
      { upload_enex_file: () => upload.promise },
      { getImportJobProgress: () => answers[callsOf("getImportJobProgress").length - 1]!() },
    );
    const seen: ImportJob[] = [];
    const done = api.importEnexBulk("/home/desk/exports/clinic.enex", "ignored", (record) => seen.push(record));

    await vi.advanceTimersByTimeAsync(6000);
    expect(callsOf("getImportJobProgress")).toHaveLength(3);
    expect(lines.filter((line) => line.includes("progress poll failed"))).toHaveLength(1);
    upload.resolve(reply);
    const summary = await done;

    expect(callsOf("getImportJobProgress")).toHaveLength(4);
    expect(seen).toEqual([job({ kind: "complete" })]);
    expect(vi.getTimerCount()).toBe(0);
    expect(summary.source_file).toBe("clinic.enex");

    const [args] = shell.callsOf("upload_enex_file") as { args: { job_id: string; notebook_name: unknown; bearer_token: string } }[];
    expect(args!.args.job_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(args!.args).toMatchObject({ notebook_name: null, bearer_token: "tok-1" });
    expect(callsOf("getImportJobProgress").every((call) => call.args[0] === args!.args.job_id)).toBe(true);
    slowPoll.resolve(null);
  });

  it("looks once more after the native upload failed, then passes its text on", async () => {
    vi.useFakeTimers();
    const { api, callsOf } = await facadeInShell(
      { upload_enex_file: { fail: "upload to server: 413 too large" } },
      { getImportJobProgress: () => job({ kind: "failed", error: "too large" }) },
    );
    const seen: ImportJob[] = [];
    await expect(api.importEnexBulk("/x/clinic.enex", null, (record) => seen.push(record))).rejects.toBe("upload to server: 413 too large");
    expect(callsOf("getImportJobProgress")).toHaveLength(1);
    expect(seen).toHaveLength(1);
  });

  it("keeps the docket name out of the log, on success and on failure", async () => {
    const { api, store } = await facadeInShell(
      {},
      {
        importEnex: (_file, options) => {
          if (options?.notebookName === "Refused, Ann") throw new ApiRequestError(409, "conflict", "docket Refused, Ann exists");
          return reply;
        },
      },
    );
    const file = new File(["<en-export/>"], "clinic.enex");
    await api.importEnexUpload(file, "Jones, Mary");
    await expect(api.importEnexUpload(file, "Refused, Ann")).rejects.toThrow();
    expect(store.notebookNameCache.get(7)).toBe("Jones, Mary");
    expect(lines).toContain("[api.importEnexUpload] uploading ENEX {filename=clinic.enex, size=12}");
    expect(lines).toContain(
      "[api.importEnexUpload] import complete {notebook_id=7, notes_imported=5, attachments_imported=1, dockets_created=1, templates_imported=0, masters_generated=0, errors=1}",
    );
    expect(lines).toContain("[api.importEnexUpload] call failed {args=<redacted>, error=ApiRequestError 409 conflict}");
    expect(lines.join("\n")).not.toMatch(/Jones|Refused/);
  });
});
