import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { makeListItem, makeNote, makeNotebook } from "../../testSupport/records";
import { noteDetail, workspacePortsFor } from "../../testSupport/workspace";
import type { RestAnswers } from "../../testSupport/fakeRestApi";
import { reload, TOUCHES, type Resource } from "./reload";

beforeEach(() => {
  for (const level of ["error", "warn", "info", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

/** The requests each resource's load sends, in order, with the open note "n-1" and the list showing All notes. */
const REQUESTS: Record<Resource, string[]> = {
  library: ["listNotebooks", "listTags", "listTemplates"],
  list: ["listRecentNotes"],
  allNotes: ["listRecentNotes"],
  openNote: ["getNote", "listNoteAttachments"],
};

const answers: RestAnswers = {
  listNotebooks: () => [makeNotebook({ id: 3 })],
  listTags: () => [],
  listTemplates: () => [],
  // The open note stays listed: a list without it would close it before its own reload.
  listRecentNotes: () => ({ notes: [makeListItem({ id: "n-1" })] }),
  getNote: () => makeNote({ id: "n-1" }),
  listNoteAttachments: () => [],
};

describe("what a change reloads", () => {
  it.each(Object.entries(TOUCHES))("%s: %j", async (_change, resources) => {
    const test = workspacePortsFor(answers, { openNote: noteDetail({ id: "n-1" }), selectedNoteId: "n-1" });
    await reload(test.ports, ...resources);
    // Always in one order, whatever order the row names them in: the list's pills read the dockets just loaded.
    const order: Resource[] = ["library", "list", "allNotes", "openNote"];
    expect(test.entries()).toEqual(order.filter((resource) => (resources as readonly Resource[]).includes(resource)).flatMap((resource) => REQUESTS[resource]));
  });

  // A note made or removed moves a docket's count and the link picker's list,
  // whichever flow made it: a conflicting copy is a new note like any other.
  it.each(["create", "conflictingCopy", "delete", "bulkImport"] as const)("%s: a note added or removed reloads the counts", (change) => {
    expect(TOUCHES[change]).toEqual(expect.arrayContaining(["library", "list", "allNotes"]));
  });

  it("tries every resource when one fails, then passes the first failure on", async () => {
    const test = workspacePortsFor({
      ...answers,
      listNotebooks: () => Promise.reject(new Error("library down")),
      listRecentNotes: () => Promise.reject(new Error("list down")),
    });
    await expect(reload(test.ports, "library", "list", "allNotes")).rejects.toThrow("library down");
    expect(test.entries()).toEqual(["listNotebooks", "listTags", "listTemplates", "listRecentNotes", "listRecentNotes"]);
  });

  it("reloads no open note when none is open", async () => {
    const test = workspacePortsFor(answers);
    await reload(test.ports, "openNote");
    expect(test.entries()).toEqual([]);
  });
});
