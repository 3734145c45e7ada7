import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import type { Notebook } from "../../services/rest/wire";
import { deferred } from "../../testSupport/fakeRestApi";
import { freshServices, installFakeShell, removeFakeShell } from "../../testSupport/fakeShell";
import { makeListItem, makeNote, makeNotebook, makeSearchHit } from "../../testSupport/records";
import { notebookSummary, noteSummary, workspacePortsFor } from "../../testSupport/workspace";
import { listHeading, type ConfirmPart, type SidebarSelection } from "../workspaceState";
import { createNotebook, generateMaster, noteCreated, saveNote, startNewNote } from "./createFlows";
import { deleteNotebook, deleteNotebooks, deleteNotes, deleteOpenNote } from "./deleteFlows";
import { loadLibrary, loadList, refresh } from "./loads";
import { openAttachment, openSharedTarget, signOut } from "./openFlows";
import { setTemplateMark, TEMPLATE_TEXT, TEMPLATE_TOAST_MS } from "./templateFlows";
import { editorCommands } from "./editorFlows";

beforeEach(() => {
  for (const level of ["error", "warn", "info", "debug"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

/** A library that grows as the flow creates dockets, answered through the fake endpoint table. */
function library(initial: Notebook[], createFailure?: ApiRequestError) {
  const notebooks = [...initial];
  return {
    notebooks,
    answers: {
      listNotebooks: () => [...notebooks],
      listTags: () => [],
      listTemplates: () => [],
      listRecentNotes: () => ({ notes: [] }),
      createNotebook: (request: { name: string; is_shared?: boolean }) => {
        if (createFailure) throw createFailure;
        const notebook = makeNotebook({ id: 40 + notebooks.length, name: request.name, is_shared: request.is_shared ?? false });
        notebooks.push(notebook);
        return notebook;
      },
    },
  };
}

function textOf(message: readonly ConfirmPart[]) {
  return {
    text: message.map((part) => (typeof part === "string" ? part : part.strong)).join(""),
    bold: message.flatMap((part) => (typeof part === "string" ? [] : [part.strong])),
  };
}

describe("new note and new template", () => {
  const inbox = makeNotebook({ id: 1, name: "Inbox" });
  const lowerTemplates = makeNotebook({ id: 5, name: "templates", is_shared: true });
  it.each<{
    name: string;
    notebooks: Notebook[];
    kind: "note" | "template";
    selection?: SidebarSelection;
    created: [string, boolean][];
    defaultName: string;
  }>([
    { name: "no docket: an unshared Inbox first", notebooks: [], kind: "note", created: [["Inbox", false]], defaultName: "Inbox" },
    { name: "the selected docket", notebooks: [inbox, makeNotebook({ id: 2, name: "B" })], kind: "note", selection: { kind: "notebook", id: 2 }, created: [], defaultName: "B" },
    { name: "the first docket", notebooks: [makeNotebook({ id: 2, name: "B" }), inbox], kind: "note", created: [], defaultName: "B" },
    { name: "a template reuses \"templates\" in any case", notebooks: [inbox, lowerTemplates], kind: "template", created: [], defaultName: "templates" },
    { name: "a template creates a shared Templates", notebooks: [inbox], kind: "template", created: [["Templates", true]], defaultName: "Templates" },
    { name: "a template with no docket: Inbox, then Templates", notebooks: [], kind: "template", created: [["Inbox", false], ["Templates", true]], defaultName: "Templates" },
  ])("$name", async ({ notebooks, kind, selection, created, defaultName }) => {
    const lib = library(notebooks);
    const test = workspacePortsFor(lib.answers, {
      notebooks: notebooks.map((notebook) => notebookSummary(notebook)),
      selection: selection ?? { kind: "all" },
    });
    await startNewNote(test.ports, kind);
    expect(test.callsOf("createNotebook").map((call) => call.args[0])).toEqual(
      created.map(([name, shared]) => ({ name, is_shared: shared })),
    );
    const dialog = test.state().newNote;
    expect(dialog?.kind).toBe(kind);
    expect(lib.notebooks.find((notebook) => notebook.id === dialog?.defaultNotebookId)?.name).toBe(defaultName);
    expect(test.toasts).toEqual([]);
  });

  it.each([
    { name: "a 409 for a name held by an unseen docket", failure: new ApiRequestError(409, "conflict", "conflict: a notebook with that name already exists") },
    { name: "a 403 for a nurse", failure: new ApiRequestError(403, "forbidden", "forbidden: role may not create notebooks") },
  ])("$name is shown and the dialog stays closed", async ({ failure }) => {
    const lib = library([], failure);
    const test = workspacePortsFor(lib.answers);
    await startNewNote(test.ports, "template");
    expect(test.state().newNote).toBeNull();
    expect(test.toasts).toEqual([{ text: `Could not create docket: ${failure.message}`, ms: 4_000 }]);
  });
});

it.each([
  { kind: "note" as const, list: "listRecentNotes" },
  { kind: "template" as const, list: "listTemplates" },
])("a created $kind reloads library, list and all notes in this order, then opens the note", async ({ kind, list }) => {
  const created = makeListItem({ id: "n-new", is_template: kind === "template" });
  const test = workspacePortsFor(
    {
      listNotebooks: () => [],
      listTags: () => [],
      listTemplates: () => (kind === "template" ? [created] : []),
      listRecentNotes: () => ({ notes: [created] }),
    },
    { newNote: { kind, defaultNotebookId: 3 } },
  );
  await noteCreated(test.ports, "n-new");
  expect(test.entries()).toEqual(["listNotebooks", "listTags", "listTemplates", list, "listRecentNotes"]);
  expect(test.callsOf("listRecentNotes").at(-1)?.args).toEqual([500]);
  expect(test.state().newNote).toBeNull();
  expect(test.state().selection).toEqual(kind === "template" ? { kind: "templates" } : { kind: "all" });
  expect(test.state().selectedNoteId).toBe("n-new");
  // The user made it to write in: its body may take the focus; a note chosen next may not.
  expect(test.state().madeNoteId).toBe("n-new");
  test.ports.dispatch({ type: "selectNote", id: "n-other" });
  expect(test.state().madeNoteId).toBeNull();
});

describe("deletions", () => {
  const deleted = new Set<string>();
  beforeEach(() => deleted.clear());
  const answers = {
    listNotebooks: () => [],
    listTags: () => [],
    listTemplates: () => [],
    // The server lists what is left.
    listRecentNotes: () => ({
      notes: ["n-1", "n-2", "n-fails"].filter((id) => !deleted.has(id)).map((id) => makeListItem({ id })),
    }),
    deleteNote: (id: string) => {
      if (id === "n-fails") throw new ApiRequestError(404, "not_found", "not found: note");
      deleted.add(id);
      return { ok: true };
    },
    deleteNotebook: () => ({ ok: true }),
  };
  const listed = [noteSummary({ id: "n-1" }), noteSummary({ id: "n-2" }), noteSummary({ id: "n-fails" })];
  const notebooks = [
    notebookSummary({ id: 1, name: "SMITH, John", note_count: 1 }),
    notebookSummary({ id: 2, name: "DOE, Jane", note_count: 4 }),
  ];

  it.each<{
    name: string;
    start: (test: ReturnType<typeof workspacePortsFor>) => void;
    state: Parameters<typeof workspacePortsFor>[1];
    title: string;
    text: string;
    bold: string[];
    label: string;
    removed: [string, unknown][];
    toast: string | null;
    selection?: SidebarSelection;
    selectedNoteId?: string | null;
  }>([
    {
      name: "the open note, untitled",
      start: (test) => deleteOpenNote(test.ports),
      state: { openNote: { ...noteDetail("n-1", "") }, selectedNoteId: "n-1", notes: listed },
      title: "Delete note?",
      text: 'Delete "Untitled"? The note will be removed from lists and search; you can still find it in the audit log.',
      bold: ['"Untitled"'],
      label: "Delete",
      removed: [["deleteNote", "n-1"]],
      toast: null,
      selectedNoteId: "n-2",
    },
    {
      name: "one listed note and one no longer listed",
      start: (test) => deleteNotes(test.ports, ["n-1", "n-gone"]),
      state: { notes: listed, selectedNoteId: "n-1" },
      title: "Delete 1 note?",
      text: "You're about to delete 1 note. They will be removed from lists and search immediately.",
      bold: ["1"],
      label: "Delete",
      removed: [["deleteNote", "n-1"]],
      toast: "Deleted 1 note(s)",
      selectedNoteId: "n-2",
    },
    {
      name: "two notes, one failing, the selection elsewhere",
      start: (test) => deleteNotes(test.ports, ["n-2", "n-fails"]),
      state: { notes: listed, selectedNoteId: "n-1" },
      title: "Delete 2 notes?",
      text: "You're about to delete 2 notes. They will be removed from lists and search immediately.",
      bold: ["2"],
      label: "Delete",
      removed: [["deleteNote", "n-2"], ["deleteNote", "n-fails"]],
      toast: "Deleted 1 note(s)",
      selectedNoteId: "n-1",
    },
    {
      name: "the selected docket",
      start: (test) => deleteNotebook(test.ports, 1),
      state: { notebooks: notebooks, selection: { kind: "notebook", id: 1 } },
      title: "Delete docket?",
      text: "Delete SMITH, John? This will permanently remove the docket and its 1 note, including any attachments. This cannot be undone.",
      bold: ["SMITH, John", "1"],
      label: "Delete docket",
      removed: [["deleteNotebook", 1]],
      toast: 'Deleted docket "SMITH, John"',
      selection: { kind: "all" },
    },
    {
      name: "several dockets, one no longer listed, the selection elsewhere",
      start: (test) => deleteNotebooks(test.ports, [1, 2, 99]),
      state: { notebooks: notebooks, selection: { kind: "tag", id: 4 } },
      title: "Delete 2 dockets?",
      text: "You're about to permanently delete 2 dockets and the 5 notes inside them. Attachments will also be removed. This cannot be undone.",
      bold: ["2", "5"],
      label: "Delete all",
      removed: [["deleteNotebook", 1], ["deleteNotebook", 2]],
      toast: "Deleted 2 docket(s)",
      selection: { kind: "tag", id: 4 },
    },
  ])("$name", async ({ start, state, title, text, bold, label, removed, toast, selection, selectedNoteId }) => {
    const test = workspacePortsFor(answers, state);
    start(test);
    const request = test.pendingConfirm();
    expect([request.title, request.confirmLabel, request.destructive]).toEqual([title, label, true]);
    expect(textOf(request.message)).toEqual({ text, bold });
    expect(test.calls).toEqual([]);

    await request.onConfirm();
    expect(test.calls.filter((call) => call.entry.startsWith("delete")).map((call) => [call.entry, call.args[0]])).toEqual(removed);
    expect(test.state().confirm).toBeNull();
    expect(test.entries().slice(-5)).toEqual(["listNotebooks", "listTags", "listTemplates", expect.any(String), "listRecentNotes"]);
    expect(test.toasts).toEqual(toast === null ? [] : [{ text: toast, ms: 2_500 }]);
    if (selection) expect(test.state().selection).toEqual(selection);
    if (selectedNoteId !== undefined) expect(test.state().selectedNoteId).toBe(selectedNoteId);
  });

  it.each([
    { name: "notes no longer listed", start: (test: ReturnType<typeof workspacePortsFor>) => deleteNotes(test.ports, ["n-gone"]) },
    { name: "dockets no longer listed", start: (test: ReturnType<typeof workspacePortsFor>) => deleteNotebooks(test.ports, [99]) },
    { name: "an unknown docket", start: (test: ReturnType<typeof workspacePortsFor>) => deleteNotebook(test.ports, 99) },
  ])("$name ask nothing and delete nothing", ({ start }) => {
    const test = workspacePortsFor(answers, { notes: listed, notebooks: notebooks });
    start(test);
    expect(test.state().confirm).toBeNull();
    expect(test.calls).toEqual([]);
  });

  it("a failed deletion leaves the confirmation showing for a retry", async () => {
    const test = workspacePortsFor({ ...answers, deleteNotebook: () => Promise.reject(new ApiRequestError(403, "forbidden", "forbidden")) }, { notebooks: notebooks });
    deleteNotebook(test.ports, 2);
    await expect(test.pendingConfirm().onConfirm()).rejects.toThrow("forbidden");
    expect(test.state().confirm).not.toBeNull();
    expect(test.toasts).toEqual([]);
  });
});

function noteDetail(id: string, title: string) {
  return { id, title, body_md: "", notebook_id: 3, notebook_name: "Docket", tags: [], created_at: "", updated_at: "", attachments: [], is_template: false };
}

describe("dockets and patient summaries", () => {
  it.each([
    { name: "SMITH, John", master: true },
    { name: "Inbox", master: false },
  ])("creating $name asks for a summary: $master; its failure is ignored", async ({ name, master }) => {
    const lib = library([]);
    const test = workspacePortsFor({ ...lib.answers, ensurePatientMaster: () => Promise.reject(new ApiRequestError(500, "internal", "internal: x")) });
    await createNotebook(test.ports, name);
    expect(test.entries()).toEqual(["createNotebook", ...(master ? ["ensurePatientMaster"] : []), "listNotebooks", "listTags", "listTemplates"]);
    expect(test.state().notebooks.map((notebook) => notebook.name)).toEqual([name]);
  });

  it("a failed docket creation goes back to the sidebar", async () => {
    const failure = new ApiRequestError(409, "conflict", "conflict: taken");
    const test = workspacePortsFor(library([], failure).answers);
    await expect(createNotebook(test.ports, "SMITH, John")).rejects.toBe(failure);
  });

  it("creates the selected docket's summary and opens it, or shows the failure as an error text", async () => {
    const answers = { ...library([makeNotebook({ id: 7 })]).answers, listNotesInNotebook: () => ({ notes: [makeListItem({ id: "n-master", notebook_id: 7 })] }) };
    const ok = workspacePortsFor({ ...answers, ensurePatientMaster: () => makeNote({ id: "n-master" }) }, { selection: { kind: "notebook", id: 7 } });
    await generateMaster(ok.ports);
    expect(ok.state().selectedNoteId).toBe("n-master");

    const failing = workspacePortsFor(
      { ...answers, ensurePatientMaster: () => Promise.reject(new ApiRequestError(403, "forbidden", "forbidden: write access required")) },
      { selection: { kind: "notebook", id: 7 } },
    );
    await generateMaster(failing.ports);
    expect(failing.toasts).toEqual([{ text: "Could not create master: Error: forbidden: write access required", ms: 3_500 }]);
  });
});

describe("opening an attachment", () => {
  it.each([
    { name: "a named file", attachment: { filename: "scan.png", mime_type: "image/png" }, args: { filename: "scan.png", mime: "image/png" } },
    { name: "no name and no type", attachment: { filename: null, mime_type: "" }, args: { filename: null, mime: "application/octet-stream" } },
  ])("$name goes to the shell inside the args wrapper", async ({ attachment, args }) => {
    const shell = installFakeShell({ open_attachment_in_default_app: "/tmp/velmora/scan.png" });
    const { native } = await freshServices();
    const test = workspacePortsFor({ downloadAttachment: () => new Response(new Uint8Array([1, 2, 255])).blob() });
    test.ports.openAttachmentInDefaultApp = native.openAttachmentInDefaultApp;
    await openAttachment(test.ports, { rel_path: "att://12", server_id: 12, ...attachment });
    // The bytes cross as one Base64 text: 1, 2, 255.
    expect(shell.callsOf("open_attachment_in_default_app")).toEqual([{ args: { ...args, data_base64: "AQL/" } }]);
    expect(test.logs).toEqual([{ level: "info", target: "MainView.handleAttachment", text: 'opened in default app {"attachmentId":12}' }]);
    expect(test.toasts).toEqual([]);
  });

  it("shows the shell's refusal", async () => {
    installFakeShell({ open_attachment_in_default_app: { fail: "not available yet: open_attachment_in_default_app" } });
    const { native } = await freshServices();
    const test = workspacePortsFor({ downloadAttachment: () => new Response(new Uint8Array([1])).blob() });
    test.ports.openAttachmentInDefaultApp = native.openAttachmentInDefaultApp;
    await openAttachment(test.ports, { rel_path: "att://12", server_id: 12, filename: "x.pdf", mime_type: "application/pdf" });
    expect(test.toasts).toEqual([{ text: "Could not open attachment: not available yet: open_attachment_in_default_app", ms: 4_000 }]);
  });
});

describe("a shared item from the chat", () => {
  const answers = {
    listNotebooks: () => [makeNotebook({ id: 12, name: "Shared" })],
    listTags: () => [],
    listTemplates: () => [],
    getNote: (id: string) => {
      if (id === "n-gone") throw new ApiRequestError(403, "forbidden", "forbidden");
      return makeNote({ id, notebook_id: 12 });
    },
    listNoteAttachments: () => [],
  };
  it.each<{ name: string; kind: string; id: string; selection: SidebarSelection | null; noteId?: string | null }>([
    { name: "a note", kind: "note", id: "n-5", selection: { kind: "notebook", id: 12 }, noteId: "n-5" },
    { name: "a docket", kind: "notebook", id: "12", selection: { kind: "notebook", id: 12 }, noteId: null },
    { name: "a note no longer shared", kind: "note", id: "n-gone", selection: null },
    { name: "a docket id that is not a number", kind: "notebook", id: "12x", selection: null },
    { name: "a docket no longer among the user's", kind: "notebook", id: "13", selection: null },
  ])("$name", async ({ kind, id, selection, noteId }) => {
    const test = workspacePortsFor(answers, { selectedNoteId: "n-1" });
    await openSharedTarget(test.ports, kind, id);
    if (selection === null) {
      expect(test.toasts).toEqual([{ text: "You no longer have access to that shared item.", ms: 4_000 }]);
      expect(test.state().selection).toEqual({ kind: "all" });
    } else {
      expect(test.toasts).toEqual([]);
      expect(test.state().selection).toEqual(selection);
      expect(test.state().selectedNoteId).toBe(noteId);
    }
  });
});

it.each([
  { name: "succeeds", vaultLock: () => ({ ok: true }), toasts: [], locked: 1 },
  { name: "fails", vaultLock: () => Promise.reject(new ApiRequestError(500, "internal", "internal: db")), toasts: [{ text: "Could not lock: Error: internal: db", ms: null }], locked: 0 },
])("sign-out that $name", async ({ vaultLock, toasts, locked }) => {
  const test = workspacePortsFor({ logout: vaultLock });
  const onLocked = vi.fn();
  await signOut(test.ports, onLocked);
  expect(test.toasts).toEqual(toasts);
  expect(onLocked).toHaveBeenCalledTimes(locked);
  expect(test.api.getAuthToken()).toBeNull();
});

describe("the library", () => {
  it("draws the dockets before the slow tag counts arrive, then everything", async () => {
    const tags = deferred<{ name: string; count: number }[]>();
    const test = workspacePortsFor({
      listNotebooks: () => [makeNotebook({ id: 3, name: "SMITH, John" })],
      listTags: () => tags.promise,
      listTemplates: () => [],
    });
    const loading = loadLibrary(test.ports);
    await vi.waitFor(() => expect(test.state().notebooks.map((notebook) => notebook.name)).toEqual(["SMITH, John"]));
    expect(test.state().tags).toEqual([]);
    tags.resolve([{ name: "knee", count: 2 }]);
    await loading;
    expect(test.state().tags.map((tag) => tag.name)).toEqual(["knee"]);
  });

  it("fails as a whole when the dockets fail, with nothing drawn", async () => {
    const test = workspacePortsFor({
      listNotebooks: () => {
        throw new ApiRequestError(500, "internal", "internal: db");
      },
      listTags: () => {
        throw new ApiRequestError(500, "internal", "internal: db");
      },
      listTemplates: () => [],
    });
    await expect(loadLibrary(test.ports)).rejects.toThrow();
    expect(test.state().notebooks).toEqual([]);
  });
});

describe("refresh", () => {
  const answers = {
    listNotebooks: () => [],
    listTags: () => [],
    listTemplates: () => [],
    listRecentNotes: () => ({ notes: [makeListItem({ id: "n-1" })] }),
    getNote: () => makeNote({ id: "n-1" }),
    listNoteAttachments: () => [],
  };
  it("skips a focus within 5 s of the last start, but never the button; the all-notes list is left alone", async () => {
    const test = workspacePortsFor(answers, { selectedNoteId: "n-1" });
    await refresh(test.ports, "focus");
    const first = test.entries().length;
    expect(new Set(test.entries())).toEqual(new Set(["listNotebooks", "listTags", "listTemplates", "listRecentNotes", "getNote", "listNoteAttachments"]));
    expect(test.callsOf("listRecentNotes").map((call) => call.args)).toEqual([[50]]);
    test.advanceClock(4_999);
    await refresh(test.ports, "focus");
    expect(test.entries().length).toBe(first);
    await refresh(test.ports, "button");
    expect(test.entries().length).toBe(2 * first);
    test.advanceClock(5_000);
    await refresh(test.ports, "focus");
    expect(test.entries().length).toBe(3 * first);
    expect(test.state().refreshing).toBe(false);
  });

  it("does nothing while one runs, and shows a failed list load", async () => {
    const held = deferred<never>();
    const test = workspacePortsFor({ ...answers, listRecentNotes: () => held.promise });
    const running = refresh(test.ports, "button");
    await refresh(test.ports, "button");
    expect(test.callsOf("listNotebooks")).toHaveLength(1);
    held.reject(new ApiRequestError(500, "internal", "internal: database is locked"));
    await running;
    expect(test.toasts).toEqual([{ text: "Refresh failed: internal: database is locked", ms: 4_500 }]);
    expect(test.state().refreshing).toBe(false);
  });
});

it("stores only the newest list while the search is typed", async () => {
  const replies = new Map([["smi", deferred<{ hits: ReturnType<typeof makeSearchHit>[]; query: string }>()], ["smith", deferred<{ hits: ReturnType<typeof makeSearchHit>[]; query: string }>()]]);
  const test = workspacePortsFor({ search: (q: string) => replies.get(q)!.promise });
  test.ports.dispatch({ type: "search", text: "smi" });
  const first = loadList(test.ports);
  test.ports.dispatch({ type: "search", text: "smith " });
  const second = loadList(test.ports);
  replies.get("smith")!.resolve({ hits: [makeSearchHit({ note_id: "n-smith" })], query: "smith" });
  await second;
  replies.get("smi")!.resolve({ hits: [makeSearchHit({ note_id: "n-smi" })], query: "smi" });
  await first;
  expect(test.state().notes.map((note) => note.id)).toEqual(["n-smith"]);
});

it("a newer search aborts the request of the older one", async () => {
  const signals: AbortSignal[] = [];
  const test = workspacePortsFor({});
  const listNotes = vi.spyOn(test.ports.api, "listNotes").mockImplementation(async (_filter, options) => {
    signals.push(options!.signal!);
    return [];
  });
  test.ports.dispatch({ type: "search", text: "hypo" });
  await loadList(test.ports);
  test.ports.dispatch({ type: "search", text: "hypothyroidism" });
  await loadList(test.ports);
  expect(listNotes).toHaveBeenCalledTimes(2);
  expect(signals.map((signal) => signal.aborted)).toEqual([true, false]);
});

it.each([
  { name: "a failed search keeps the previous hits under their own heading", fails: true, heading: 'Search: "hypo"', ids: ["n-hypo"] },
  { name: "a search that answers shows its hits under its heading", fails: false, heading: 'Search: "hypothyroidism"', ids: ["n-full"] },
])("$name", async ({ fails, heading, ids }) => {
  const test = workspacePortsFor({
    search: (q: string) => {
      if (q === "hypo") return { hits: [makeSearchHit({ note_id: "n-hypo" })], query: q };
      if (fails) throw new ApiRequestError(503, "busy", "server busy");
      return { hits: [makeSearchHit({ note_id: "n-full" })], query: q };
    },
  });
  test.ports.dispatch({ type: "search", text: "hypo" });
  await loadList(test.ports);
  test.ports.dispatch({ type: "search", text: "hypothyroidism" });
  await loadList(test.ports).catch(() => undefined);
  const state = test.state();
  expect(listHeading(state.listShownFor ? { ...state, ...state.listShownFor } : state)).toBe(heading);
  expect(state.notes.map((note) => note.id)).toEqual(ids);
});

it("a save lands on the note the editor named in one request, and the open note changes only when it is still that note", async () => {
  const test = workspacePortsFor(
    {
      updateNote: () => makeNote({ id: "n-a", updated_at: "2025-06-01T10:00:00Z" }),
      listNotebooks: () => [],
      listTags: () => [],
      listTemplates: () => [],
      listRecentNotes: () => ({ notes: [makeListItem({ id: "n-a" }), makeListItem({ id: "n-b" })] }),
    },
    { openNote: noteDetail("n-b", "B"), selectedNoteId: "n-b", notes: [noteSummary({ id: "n-a", notebook_id: 3 }), noteSummary({ id: "n-b" })] },
  );
  await saveNote(test.ports, "n-a", { title: "A2", body_md: "a body", tags: ["x"] });
  expect(test.callsOf("updateNote").map((call) => call.args)).toEqual([["n-a", { title: "A2", body: "a body", tags: ["x"] }]]);
  expect(test.state().openNote?.title).toBe("B");
  // A body edit changes no count: no library or list reload; the card takes the title and the server's time.
  expect(test.entries()).toEqual(["updateNote"]);
  expect(test.state().notes.find((note) => note.id === "n-a")).toMatchObject({ title: "A2", updated_at: "2025-06-01T10:00:00Z" });

  test.ports.dispatch({ type: "noteOpened", note: { ...noteDetail("n-a", "A"), tags: [] } });
  await saveNote(test.ports, "n-a", { title: "A3", body_md: "b", tags: [] });
  expect(test.state().openNote).toMatchObject({ id: "n-a", title: "A3", body_md: "b", tags: [], updated_at: "2025-06-01T10:00:00Z" });
  expect(test.entries()).toEqual(["updateNote", "updateNote"]);

  // A tag added changes the sidebar's tags: the library is loaded again.
  await saveNote(test.ports, "n-a", { title: "A3", body_md: "b", tags: ["new"] });
  expect(test.entries()).toEqual(["updateNote", "updateNote", "updateNote", "listNotebooks", "listTags", "listTemplates"]);
});

it("logs no patient name or title while creating, deleting and opening SMITH, John and its notes", async () => {
  const name = "SMITH, John";
  const title = "SMITH John — knee follow-up";
  const lib = library([]);
  const test = workspacePortsFor({
    ...lib.answers,
    ensurePatientMaster: () => Promise.reject(new ApiRequestError(409, "conflict", `conflict: ${name} already has a master`)),
    getNote: () => makeNote({ id: "n-1", title }),
    listNoteAttachments: () => [],
    downloadAttachment: () => Promise.reject(new ApiRequestError(404, "not_found", `not found: ${title}`)),
    deleteNote: () => Promise.reject(new ApiRequestError(409, "conflict", `conflict: ${title}`)),
    deleteNotebook: () => ({ ok: true }),
    listNotesInNotebook: () => ({ notes: [makeListItem({ id: "n-1", title })] }),
  });
  await createNotebook(test.ports, name);
  test.ports.dispatch({ type: "select", selection: { kind: "notebook", id: lib.notebooks[0]!.id } });
  await generateMaster(test.ports);
  await openSharedTarget(test.ports, "note", "n-1");
  await openAttachment(test.ports, { rel_path: "att://3", server_id: 3, filename: `${title}.pdf`, mime_type: "application/pdf" });
  test.ports.dispatch({ type: "listLoaded", notes: [noteSummary({ id: "n-1", title })] });
  deleteNotes(test.ports, ["n-1"]);
  await test.pendingConfirm().onConfirm();
  deleteNotebook(test.ports, lib.notebooks[0]!.id);
  await test.pendingConfirm().onConfirm();

  const consoleLines = (["error", "warn", "info", "debug"] as const).flatMap((level) =>
    vi.mocked(console[level]).mock.calls.map((call) => call.map((part) => String(part)).join(" ")),
  );
  const lines = [...test.logs.map((line) => `[${line.target}] ${line.text}`), ...consoleLines];
  expect(lines.length).toBeGreaterThan(3);
  for (const line of lines) {
    expect(line).not.toContain("SMITH");
    expect(line).not.toContain("knee");
  }
});

describe("template mark", () => {
  const flags: [string, boolean][] = [];
  beforeEach(() => void (flags.length = 0));
  const answers = {
    listNotebooks: () => [],
    listTags: () => [],
    listTemplates: () => [],
    listRecentNotes: () => ({ notes: [] }),
    updateNote: (id: string, patch: { is_template?: boolean }) => {
      if (id === "n-fails") throw new ApiRequestError(403, "forbidden", "forbidden");
      flags.push([id, patch.is_template!]);
      return makeNote({ id, is_template: patch.is_template });
    },
  };
  const visit = { id: "n-1", title: "Visit 3 March" };

  it("asks before a note leaves its docket, sends nothing when cancelled, and offers an undo after", async () => {
    const test = workspacePortsFor(answers);
    await setTemplateMark(test.ports, visit, true);
    const asked = test.pendingConfirm();
    expect(asked.title).toBe(TEMPLATE_TEXT.confirmTitle);
    expect(textOf(asked.message).bold).toEqual(['"Visit 3 March"']);
    expect(flags).toEqual([]);

    // Cancelled: the owner drops the request, and nothing reaches the server.
    test.ports.confirm(null);
    expect(flags).toEqual([]);

    await setTemplateMark(test.ports, visit, true);
    await test.pendingConfirm().onConfirm();
    expect(flags).toEqual([["n-1", true]]);
    expect(test.state().confirm).toBeNull();
    const marked = test.toasts.at(-1)!;
    expect(marked).toMatchObject({ text: TEMPLATE_TEXT.marked, ms: TEMPLATE_TOAST_MS });
    expect(marked.action?.label).toBe(TEMPLATE_TEXT.undo);

    marked.action!.run();
    await vi.waitFor(() => expect(test.toasts.at(-1)?.text).toBe(TEMPLATE_TEXT.unmarked));
    expect(flags).toEqual([["n-1", true], ["n-1", false]]);
  });

  it.each([
    { name: "unmarks at once, without asking", id: "n-1", sent: [["n-1", false]], toast: TEMPLATE_TEXT.unmarked },
    { name: "says so when the server refuses", id: "n-fails", sent: [], toast: "forbidden" },
  ])("$name", async ({ id, sent, toast }) => {
    const test = workspacePortsFor(answers);
    await setTemplateMark(test.ports, { id, title: "" }, false);
    expect(test.confirmations).toEqual([]);
    expect(flags).toEqual(sent);
    expect(test.toasts.at(-1)?.text).toContain(toast);
    expect(test.toasts.at(-1)?.text?.startsWith(id === "n-fails" ? TEMPLATE_TEXT.failed : TEMPLATE_TEXT.unmarked)).toBe(true);
  });

  it.each([
    { name: "the open note: asks, naming it", noteId: "n-1", asked: ['"Visit 3 March"'] },
    { name: "a note no longer open: nothing", noteId: "n-2", asked: null },
  ])("from the editor, marks $name", ({ noteId, asked }) => {
    const test = workspacePortsFor(answers, { openNote: noteDetail("n-1", "Visit 3 March") });
    editorCommands(test.ports).setTemplateMark(noteId, true);
    expect(test.state().confirm === null ? null : textOf(test.state().confirm!.message).bold).toEqual(asked);
    expect(flags).toEqual([]);
  });
});
