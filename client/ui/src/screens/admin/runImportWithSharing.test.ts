import { beforeEach, expect, it, vi } from "vitest";

import { logger } from "../../services/logger";
import { ApiRequestError } from "../../services/rest/ApiRequestError";
import type { UploadEnexResponse } from "../../services/rest/wire";
import { facadeFor } from "../../testSupport/facade";
import { runImportWithSharing } from "./runImportWithSharing";

const threeNotebooks: UploadEnexResponse = {
  notebook_id: 11,
  notebook_name: "Batch",
  notes_imported: 9,
  attachments_imported: 2,
  errors: ["w1"],
  error_details: [{ title: "t", message: "w1", phase: "pass1" }],
  notebooks: [11, 12, 13].map((id) => ({ notebook_id: id, notebook_name: `D${id}`, notes: 3, is_patient_docket: true })),
};

const file = new File(["<en-export/>"], "clinic.enex");

beforeEach(() => {
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

it("grants one after another, docket by docket, and counts a failed grant without failing the import", async () => {
  let running = 0;
  const { api, callsOf } = facadeFor({
    importEnex: () => threeNotebooks,
    grantNotebookAcl: async (id, userId) => {
      running += 1;
      expect(running).toBe(1);
      await new Promise((resolve) => setTimeout(resolve, 1));
      running -= 1;
      if (id === 12 && userId === "u-b") throw new ApiRequestError(404, "not_found", "no such user");
      return { user_id: userId, user_email: "", user_display_name: "", permission: "read", granted_at: "" };
    },
  });
  const warn = vi.spyOn(logger, "warn");

  const outcome = await runImportWithSharing(api, logger, file, "  Batch  ", { user_ids: ["u-a", "u-b"], permission: "read" });

  expect(callsOf("importEnex")[0]!.args[1]).toMatchObject({ notebookName: "Batch" });
  expect(callsOf("grantNotebookAcl").map((call) => call.args.slice(0, 3))).toEqual([
    [11, "u-a", "read"],
    [11, "u-b", "read"],
    [12, "u-a", "read"],
    [12, "u-b", "read"],
    [13, "u-a", "read"],
    [13, "u-b", "read"],
  ]);
  expect(outcome.result).toEqual({
    ok: true,
    message:
      'Imported into "Batch" across 3 dockets · shared with 2 users (5/6 grants applied) — 1 grant failed — retry via Manage access on the affected docket(s).',
    detail: { notebook_id: 11, notebook_name: "Batch", notes_imported: 9, attachments_imported: 2, errors: ["w1"] },
  });
  expect(outcome.summary?.error_details).toHaveLength(1);
  expect(warn).toHaveBeenCalledWith("AdminOverlay.import.grant", "per-grant failure", expect.objectContaining({ notebookId: 12, userId: "u-b" }));
});

it.each([
  { name: "no choice", choice: null },
  { name: "a choice of nobody", choice: { user_ids: [], permission: "write" as const } },
])("grants nothing with $name and opens no errors dialog without details", async ({ choice }) => {
  const { api, callsOf } = facadeFor({ importEnex: () => ({ ...threeNotebooks, notebooks: undefined, error_details: [] }) });
  const outcome = await runImportWithSharing(api, logger, file, "", choice);
  expect(callsOf("grantNotebookAcl")).toEqual([]);
  expect(callsOf("importEnex")[0]!.args[1]).toMatchObject({ notebookName: undefined });
  expect(outcome).toEqual({ result: expect.objectContaining({ ok: true, message: 'Imported into "Batch".' }), summary: null });
});

it("reports a refused upload as code and message", async () => {
  const { api } = facadeFor({
    importEnex: () => {
      throw new ApiRequestError(400, "bad_request", "ENEX contained zero parseable notes");
    },
  });
  const outcome = await runImportWithSharing(api, logger, file, "", null);
  expect(outcome).toEqual({ result: { ok: false, message: "bad_request: ENEX contained zero parseable notes" }, summary: null });
});
