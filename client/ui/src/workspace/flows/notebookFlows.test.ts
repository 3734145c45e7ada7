import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import type { RestAnswers } from "../../testSupport/fakeRestApi";
import { makeNotebook } from "../../testSupport/records";
import { workspacePortsFor } from "../../testSupport/workspace";
import { NOTEBOOK_NAME_TEXT, renameNotebook } from "./notebookFlows";

beforeEach(() => {
  for (const level of ["error", "warn", "info", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

function ports(update: RestAnswers["updateNotebook"] = (id) => makeNotebook({ id })) {
  return workspacePortsFor({
    updateNotebook: update,
    listNotebooks: () => [],
    listTags: () => [],
    listTemplates: () => [],
    listRecentNotes: () => ({ notes: [] }),
  });
}

/** What shows docket names: the library, then the list. */
const RELOAD = ["listNotebooks", "listTags", "listTemplates", "listRecentNotes"];

describe("renameNotebook", () => {
  it.each([
    { name: "a trimmed new name", typed: "  Gamma  ", outcome: { kind: "renamed" }, sent: "Gamma" },
    { name: "120 characters, some outside the BMP", typed: "𝔸".repeat(20) + "a".repeat(100), outcome: { kind: "renamed" }, sent: "𝔸".repeat(20) + "a".repeat(100) },
    { name: "the same name", typed: " beta ", outcome: { kind: "unchanged" }, sent: null },
    { name: "a blank name", typed: "   ", outcome: { kind: "refused", text: NOTEBOOK_NAME_TEXT.empty }, sent: null },
    { name: "121 characters", typed: "a".repeat(121), outcome: { kind: "refused", text: "Docket name can't be longer than 120 characters." }, sent: null },
    { name: "300 characters, as pasted", typed: "SMITH, John ".repeat(25), outcome: { kind: "refused", text: NOTEBOOK_NAME_TEXT.tooLong }, sent: null },
  ])("$name", async ({ typed, outcome, sent }) => {
    const test = ports();
    expect(await renameNotebook(test.ports, 2, typed, "beta")).toEqual(outcome);
    expect(test.callsOf("updateNotebook").map((call) => call.args)).toEqual(sent === null ? [] : [[2, { name: sent }]]);
    expect(test.entries().filter((entry) => entry !== "updateNotebook")).toEqual(sent === null ? [] : RELOAD);
  });

  it("passes the server's refusal on and reloads nothing", async () => {
    const refusal = new ApiRequestError(409, "conflict", "conflict: another notebook is already named 'Alpha'");
    const test = ports(() => Promise.reject(refusal));
    await expect(renameNotebook(test.ports, 2, "Alpha", "beta")).rejects.toBe(refusal);
    expect(test.entries()).toEqual(["updateNotebook"]);
  });
});
