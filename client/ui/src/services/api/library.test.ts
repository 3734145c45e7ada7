import { describe, expect, it, vi } from "vitest";

import { facadeFor, SERVER } from "../../testSupport/facade";
import { deferred } from "../../testSupport/fakeRestApi";
import { makeAttachment, makeListItem, makeNote, makeNotebook, makeSearchHit } from "../../testSupport/records";
import { ApiRequestError } from "../rest/ApiRequestError";
import type { Note, NotePage } from "../rest/wire";
import { AttachmentTooLarge, MAX_ATTACHMENT_BYTES } from "./library";
import { NoteChanged } from "./noteChanged";

const page = (...notes: ReturnType<typeof makeListItem>[]): NotePage => ({ notes, total: notes.length });
const template = makeListItem({ id: "t-1", title: "Template: Visit", is_template: true });
const plain = makeListItem({ id: "n-1", notebook_id: 3, preview: "- [x] Bloods" });

/** jsdom's Blob can only be read through its FileReader. */
function blobBytes(blob: Blob): Promise<number[]> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve([...new Uint8Array(reader.result as ArrayBuffer)]);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

function quiet() {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
}

describe("listNotes", () => {
  const answers = {
    listTemplates: () => [template],
    search: () => ({ hits: [makeSearchHit()], query: "q" }),
    listNotesInNotebook: () => page(plain, template),
    listRecentNotes: () => page(template, plain),
  };

  it.each([
    { name: "templates win over a search", filter: { templates_only: true, search: "knee" }, call: ["listTemplates"], ids: ["t-1"] },
    { name: "a search with the default limit", filter: { search: "knee", notebook_id: 3 }, call: ["search", "knee", 100, 0], ids: ["n-9"] },
    { name: "a search with a limit", filter: { search: "knee", limit: 7 }, call: ["search", "knee", 7, 0], ids: ["n-9"] },
    { name: "a blank search lists the docket", filter: { search: "  ", notebook_id: 3 }, call: ["listNotesInNotebook", 3, { limit: 200 }], ids: ["n-1"] },
    { name: "docket 0 is a docket", filter: { notebook_id: 0, limit: 5 }, call: ["listNotesInNotebook", 0, { limit: 5 }], ids: ["n-1"] },
    { name: "no docket lists the recent notes", filter: { notebook_id: null }, call: ["listRecentNotes", 50], ids: ["n-1"] },
    { name: "a tag alone narrows the recent notes", filter: { tag_id: 9 }, call: ["listRecentNotes", 50, { tag: 9 }], ids: ["n-1"] },
    { name: "a tag narrows the docket", filter: { tag_id: 9, notebook_id: 3 }, call: ["listNotesInNotebook", 3, { limit: 200, tag: 9 }], ids: ["n-1"] },
    { name: "a tag narrows the search", filter: { tag_id: 9, search: "knee", notebook_id: 3 }, call: ["search", "knee", 100, 0, 9], ids: ["n-9"] },
    { name: "templates take no tag", filter: { tag_id: 9, templates_only: true }, call: ["listTemplates"], ids: ["t-1"] },
    { name: "a null tag adds nothing", filter: { tag_id: null }, call: ["listRecentNotes", 50], ids: ["n-1"] },
  ])("$name", async ({ filter, call, ids }) => {
    const { api, calls } = facadeFor(answers);
    const notes = await api.listNotes(filter);
    expect(calls.map((made) => [made.entry, ...made.args])).toEqual([call]);
    expect(notes.map((note) => note.id)).toEqual(ids);
  });

  it("maps a list item and a search hit", async () => {
    const { api, store } = facadeFor(answers);
    store.notebookNameCache.set(3, "Smith, Anna");
    const [listed] = await api.listNotes({ notebook_id: 3 });
    const [hit] = await api.listNotes({ search: "match" });
    const empty = { thumbnail_rel_path: null, thumbnail_mime: null, reminder_at: null };
    expect(listed).toEqual({ id: "n-1", title: "Visit", snippet: "", preview: "- [x] Bloods", updated_at: plain.updated_at, notebook_id: 3, notebook_name: "Smith, Anna", ...empty, is_template: false });
    expect(hit).toEqual({ id: "n-9", title: "Found", snippet: "a <b>match</b>…", preview: "", updated_at: "2025-03-03T09:00:00Z", notebook_id: 4, notebook_name: "Other docket", ...empty, is_template: false });
  });
});

describe("getNote", () => {
  const note = makeNote({ id: "n-1", notebook_id: 12, body: "body", tags: ["a"] });
  const attachments = [makeAttachment({ id: 12 }), makeAttachment({ id: 13, filename: null, hash: "cd34" })];

  it("lists the dockets first when no name is known, and maps the note", async () => {
    const { api, entries } = facadeFor({ listNotebooks: () => [makeNotebook({ id: 3 })], getNote: () => note, listNoteAttachments: () => attachments });
    const detail = await api.getNote("n-1");
    expect(entries()).toEqual(["listNotebooks", "getNote", "listNoteAttachments"]);
    expect(detail).toEqual({
      id: "n-1",
      title: "Visit",
      body_md: "body",
      notebook_id: 12,
      notebook_name: "Notebook #12",
      tags: ["a"],
      created_at: note.created_at,
      updated_at: note.updated_at,
      attachments: [
        { hash: "ab12", mime_type: "image/png", filename: "scan.png", rel_path: "att://12", size_bytes: 3, server_id: 12 },
        { hash: "cd34", mime_type: "image/png", filename: null, rel_path: "att://13", size_bytes: 3, server_id: 13 },
      ],
      is_template: false,
      updated_by_display_name: null,
    });
  });

  it("with names known reads the note, then its attachments", async () => {
    const held = deferred<Note>();
    const { api, store, entries } = facadeFor({ getNote: () => held.promise, listNoteAttachments: () => [] });
    store.notebookNameCache.set(12, "Smith, Anna");
    const opened = api.getNote("n-1");
    await Promise.resolve();
    expect(entries()).toEqual(["getNote"]);
    held.resolve(note);
    expect((await opened).notebook_name).toBe("Smith, Anna");
    expect(entries()).toEqual(["getNote", "listNoteAttachments"]);
  });

  it("fails with the docket listing", async () => {
    quiet();
    const refused = new ApiRequestError(500, "internal", "internal: x");
    const { api, entries } = facadeFor({ listNotebooks: () => Promise.reject(refused) });
    await expect(api.getNote("n-1")).rejects.toBe(refused);
    expect(entries()).toEqual(["listNotebooks"]);
  });
});

it("listNotebooks maps each docket in order and adds its name to the cache", async () => {
  const { api, store } = facadeFor({ listNotebooks: () => [makeNotebook({ id: 1, name: "A" }), makeNotebook({ id: 2, name: "B" })] });
  store.notebookNameCache.set(9, "kept");
  const notebooks = await api.listNotebooks();
  expect(notebooks.map((notebook) => notebook.name)).toEqual(["A", "B"]);
  expect(notebooks[0]).toEqual({
    id: 1, name: "A", note_count: 0, master_note_id: null, owner_user_id: "u-1", owner_display_name: "Dr Doe",
    patient_canonical_key: null, is_shared: false, created_at: "2025-03-01 09:00:00", my_permission: "owner",
  });
  expect([...store.notebookNameCache]).toEqual([[9, "kept"], [1, "A"], [2, "B"]]);
});

it.each([
  { name: "an update", input: { id: "n-1", notebook_id: 3, title: "T", body_md: "B", tags: ["x"] }, entry: "updateNote", args: ["n-1", { title: "T", body: "B", tags: ["x"] }] },
  { name: "a new note", input: { notebook_id: 3, title: "T", body_md: "B", tags: [] }, entry: "createNote", args: [{ notebook_id: 3, title: "T", body: "B", tags: [] }, expect.any(String)] },
  { name: "a new template in one request", input: { notebook_id: 3, title: "T", body_md: "B", tags: [], is_template: true }, entry: "createNote", args: [{ notebook_id: 3, title: "T", body: "B", tags: [], is_template: true }, expect.any(String)] },
  { name: "a new note under the draft's own key", input: { notebook_id: 3, title: "T", body_md: "B", tags: [], create_key: "draft-7" }, entry: "createNote", args: [{ notebook_id: 3, title: "T", body: "B", tags: [] }, "draft-7"] },
  { name: "an update that never carries the template flag", input: { id: "n-1", notebook_id: 3, title: "T", body_md: "B", tags: [], is_template: true }, entry: "updateNote", args: ["n-1", { title: "T", body: "B", tags: [] }] },
])("saveNote sends $name and answers the reply's id", async ({ input, entry, args }) => {
  const { api, calls } = facadeFor({ updateNote: () => makeNote({ id: "n-1" }), createNote: () => makeNote({ id: "n-new" }) });
  await expect(api.saveNote(input)).resolves.toBe(entry === "createNote" ? "n-new" : "n-1");
  expect(calls.map((call) => [call.entry, ...call.args])).toEqual([[entry, ...args]]);
});

describe("saveNote creating", () => {
  const input = { notebook_id: 3, title: "T", body_md: "B", tags: [] };

  it("sends a create that got no reply once more under the same key", async () => {
    let sends = 0;
    const { api, calls } = facadeFor({
      createNote: () => {
        sends += 1;
        if (sends === 1) throw new TypeError("Failed to fetch");
        return makeNote({ id: "n-new" });
      },
    });
    await expect(api.saveNote(input)).resolves.toBe("n-new");
    expect(calls).toHaveLength(2);
    expect(calls[1]!.args[1]).toBe(calls[0]!.args[1]);
  });

  it.each([
    { name: "a refusal", failure: new ApiRequestError(403, "forbidden", "forbidden: no write permission") },
    { name: "a change saved but not yet safe", failure: new ApiRequestError(503, "not_durable", "saved but not yet safe on disk; the server is stopping") },
  ])("answers $name as it came, sending nothing again", async ({ failure }) => {
    quiet();
    const { api, calls } = facadeFor({
      createNote: () => {
        throw failure;
      },
    });
    await expect(api.saveNote(input)).rejects.toBe(failure);
    expect(calls).toHaveLength(1);
  });

  describe("an edit with the version it began from", () => {
    const edit = { title: "Visit", body_md: "Mine", tags: ["a"] };
    const moved = new ApiRequestError(409, "conflict", "conflict: note n-1 was changed after the version this change began from");
    const now = makeNote({ id: "n-1", title: "Visit", body: "Theirs", tags: ["a"], updated_at: "2025-03-02T09:03:00Z", updated_by_display_name: "Dora Doctor" });

    it("sends the base and answers the new version", async () => {
      const { api, calls } = facadeFor({ updateNote: () => makeNote({ id: "n-1", updated_at: "2025-03-02T09:05:00Z" }) });
      await expect(api.saveNoteEdit("n-1", { ...edit, base_updated_at: "2025-03-02T09:00:00Z" })).resolves.toEqual({ id: "n-1", updated_at: "2025-03-02T09:05:00Z" });
      expect(calls[0]!.args).toEqual(["n-1", { title: "Visit", body: "Mine", tags: ["a"], base_updated_at: "2025-03-02T09:00:00Z" }]);
    });

    it("a refusal because the note moved on answers the note as it stands now", async () => {
      quiet();
      const { api, calls } = facadeFor({ updateNote: () => Promise.reject(moved), getNote: () => now });
      const failure = await api.saveNoteEdit("n-1", { ...edit, base_updated_at: "2025-03-02T09:00:00Z" }).catch((thrown: unknown) => thrown);
      expect(failure).toBeInstanceOf(NoteChanged);
      expect((failure as NoteChanged).current).toEqual({ title: "Visit", body_md: "Theirs", tags: ["a"], updated_at: "2025-03-02T09:03:00Z", updated_by_display_name: "Dora Doctor" });
      expect(calls.map((call) => call.entry)).toEqual(["updateNote", "getNote"]);
    });

    it("without a base, any refusal comes as it came", async () => {
      quiet();
      const { api, calls } = facadeFor({ updateNote: () => Promise.reject(moved), getNote: () => now });
      await expect(api.saveNoteEdit("n-1", edit)).rejects.toBe(moved);
      expect(calls[0]!.args).toEqual(["n-1", { title: "Visit", body: "Mine", tags: ["a"] }]);
      expect(calls).toHaveLength(1);
    });
  });

  it("makes a new key for each create", async () => {
    const { api, calls } = facadeFor({ createNote: () => makeNote({ id: "n-new" }) });
    await api.saveNote(input);
    await api.saveNote(input);
    expect(calls[0]!.args[1]).not.toBe(calls[1]!.args[1]);
  });
});

describe("dockets", () => {
  it.each([
    { name: "a name alone", args: ["Inbox"], shared: false },
    { name: "options that share", args: ["Templates", { is_shared: true }], shared: true },
    { name: "a falsy flag", args: ["X", { is_shared: 0 }], shared: false },
    { name: "options without the key", args: ["X", {}], shared: false },
    { name: "options that are not an object", args: ["X", "is_shared"], shared: false },
    { name: "the name as given", args: ["  Smith, Anna ", null], shared: false },
  ])("createNotebook with $name", async ({ args, shared }) => {
    quiet();
    const { api, calls, store } = facadeFor({ createNotebook: (body) => makeNotebook({ id: 8, name: body.name.trim(), is_shared: body.is_shared ?? false }) });
    const created = await (api.createNotebook as (...a: unknown[]) => ReturnType<typeof api.createNotebook>)(...args);
    expect(calls[0]!.args).toEqual([{ name: args[0], is_shared: shared }]);
    expect(created).toMatchObject({ id: 8, is_shared: shared });
    expect(store.notebookNameCache.get(8)).toBe(String(args[0]).trim());
  });

  it.each([
    { name: "a rename caches the reply's name", patch: { name: "New" }, cached: "New", fields: "[name]" },
    { name: "another change leaves the cache", patch: { is_shared: true }, cached: "Old", fields: "[is_shared]" },
  ])("updateNotebook: $name", async ({ patch, cached, fields }) => {
    const lines: string[] = [];
    vi.spyOn(console, "info").mockImplementation((text: unknown) => void lines.push(String(text)));
    const { api, calls, store } = facadeFor({ updateNotebook: () => makeNotebook({ id: 5, name: "New" }) });
    store.notebookNameCache.set(5, "Old");
    await api.updateNotebook(5, patch);
    expect(calls[0]!.args).toEqual([5, patch]);
    expect(store.notebookNameCache.get(5)).toBe(cached);
    expect(lines).toEqual([`[api.updateNotebook] notebook patched {id=5, fields=${fields}}`]);
  });

  it("deleteNotebook forgets the name and answers the id", async () => {
    const { api, store } = facadeFor({ deleteNotebook: () => ({ ok: true }) });
    store.notebookNameCache.set(5, "Gone");
    await expect(api.deleteNotebook(5)).resolves.toBe(5);
    expect(store.notebookNameCache.has(5)).toBe(false);
  });

  it("ensurePatientMaster answers the master note's id", async () => {
    const { api, calls } = facadeFor({ ensurePatientMaster: () => makeNote({ id: "m-1" }) });
    await expect(api.ensurePatientMaster(5)).resolves.toBe("m-1");
    expect(calls[0]!.args).toEqual([5]);
  });
});

describe("bulk deletes", () => {
  const refuseSecond = (id: unknown) => (id === "n-2" || id === 2 ? Promise.reject(new ApiRequestError(404, "not_found", "x")) : { ok: true });

  it("go on after a failure and report it", async () => {
    const { api, entries } = facadeFor({ deleteNote: refuseSecond });
    await expect(api.deleteNotesBulk(["n-1", "n-2", "n-3"])).resolves.toEqual({ deleted: 2, failed: ["n-2"] });
    expect(entries()).toHaveLength(3);
  });

  it("report docket ids as text and leave the name cache alone", async () => {
    const lines: string[] = [];
    vi.spyOn(console, "error").mockImplementation((text: unknown) => void lines.push(String(text)));
    const { api, store } = facadeFor({ deleteNotebook: refuseSecond });
    store.notebookNameCache.set(1, "One");
    await expect(api.deleteNotebooksBulk([1, 2])).resolves.toEqual({ deleted: 1, failed: ["2"] });
    expect(store.notebookNameCache.get(1)).toBe("One");
    expect(lines).toEqual([]);
  });
});

describe("attachments", () => {
  it.each([
    { ref: "att://12", id: 12 },
    { ref: "12", id: 12 },
  ])("readAttachment of $ref downloads attachment $id as byte values", async ({ ref, id }) => {
    // The body as fetch gives it, in the fetch implementation's own Blob class.
    const { api, calls } = facadeFor({ downloadAttachment: () => new Response(new Uint8Array([0, 127, 255])).blob() });
    await expect(api.readAttachment(ref)).resolves.toEqual(new Uint8Array([0, 127, 255]));
    expect(calls[0]!.args).toEqual([id]);
  });

  it.each(["media/x.png", "att://", "att://12a", " 12"])("readAttachment refuses %j", async (ref) => {
    quiet();
    const { api, calls } = facadeFor();
    await expect(api.readAttachment(ref)).rejects.toThrow(`unsupported attachment ref: ${ref}`);
    expect(calls).toEqual([]);
  });

  it.each([
    { name: "under its name", filename: "scan.png", sent: "scan.png", given: "image/png", asGiven: true },
    { name: "as upload without one", filename: undefined, sent: "upload", given: "image/png", asGiven: true },
    { name: "as upload with an empty one", filename: "", sent: "upload", given: "image/png", asGiven: true },
    { name: "under the type asked for, not the file's own", filename: "scan.png", sent: "scan.png", given: "", asGiven: false },
  ])("addAttachment uploads $name", async ({ filename, sent, given, asGiven }) => {
    const { api, calls } = facadeFor({ uploadAttachment: () => makeAttachment({ id: 41, hash: "ff00", mime_type: "image/png", size_bytes: 3 }) });
    const file = new Blob([Uint8Array.of(1, 2, 3)], { type: given });
    const added = await api.addAttachment({ note_id: "n-1", file, mime_type: "image/png", filename });
    expect(added).toEqual({ hash: "ff00", rel_path: "att://41", mime_type: "image/png", size_bytes: 3 });
    const [noteId, blob, name] = calls[0]!.args as [string, Blob, string];
    expect([noteId, name, blob.type]).toEqual(["n-1", sent, "image/png"]);
    expect(await blobBytes(blob)).toEqual([1, 2, 3]);
    // The page's own File goes out when its type is right: nothing read, nothing copied.
    expect(blob === file).toBe(asGiven);
  });

  it("addAttachment hands the upload's progress to the caller", async () => {
    const { api } = facadeFor({
      uploadAttachment: (_id, _blob, _name, onProgress) => {
        onProgress?.(1, 3);
        onProgress?.(3, 3);
        return makeAttachment({ id: 41 });
      },
    });
    const seen: Array<[number, number]> = [];
    await api.addAttachment({ note_id: "n-1", file: new Blob(["abc"]), mime_type: "text/plain" }, (sent, total) => seen.push([sent, total]));
    expect(seen).toEqual([
      [1, 3],
      [3, 3],
    ]);
  });

  it.each([
    { name: "one byte over the server's limit", size: MAX_ATTACHMENT_BYTES + 1 },
    { name: "two gigabytes over it", size: MAX_ATTACHMENT_BYTES + 2e9 },
  ])("addAttachment refuses a file $name by its size alone, naming the limit", async ({ size }) => {
    quiet();
    const { api, calls } = facadeFor();
    // A file whose bytes cannot be reached: any read or slice would throw.
    const untouchable = {
      size,
      type: "",
      slice: () => {
        throw new Error("read");
      },
      arrayBuffer: () => {
        throw new Error("read");
      },
    } as unknown as Blob;
    const refusal = api.addAttachment({ note_id: "n-1", file: untouchable, mime_type: "application/zip" });
    await expect(refusal).rejects.toBeInstanceOf(AttachmentTooLarge);
    await expect(refusal).rejects.toThrow("at most 50 GiB");
    expect(calls).toEqual([]);
  });
});

describe("templates", () => {
  const visit = makeNote({ id: "t-1", title: "Template: Visit", body: "## Findings", tags: ["visit"], is_template: true });
  const march4 = new Date(2025, 2, 4, 10, 0);

  it("createFromTemplate reads the template and docket at once and derives the title", async () => {
    const heldNote = deferred<Note>();
    const { api, calls, entries } = facadeFor({
      getNote: () => heldNote.promise,
      getNotebook: () => makeNotebook({ id: 3, patient_canonical_key: "smith:anna-lee" }),
      createNote: () => makeNote({ id: "n-new" }),
    });
    const created = api.createFromTemplate({ template_id: "t-1", notebook_id: 3 }, march4);
    await Promise.resolve();
    expect(entries()).toEqual(["getNote", "getNotebook"]);
    heldNote.resolve(visit);
    await expect(created).resolves.toBe("n-new");
    expect(calls[2]!.args).toEqual([
      { notebook_id: 3, title: "Visit: Anna-Lee Smith 4/3/2025", body: "## Findings", tags: ["visit"], is_template: false },
    ]);
  });

  it.each([
    { given: "  Follow-up  ", title: "Follow-up" },
    { given: "   ", title: "Visit 4/3/2025" },
  ])("createFromTemplate with the title $given", async ({ given, title }) => {
    const { api, calls } = facadeFor({ getNote: () => visit, getNotebook: () => makeNotebook(), createNote: () => makeNote({ id: "n-new" }) });
    await api.createFromTemplate({ template_id: "t-1", notebook_id: 3, title: given }, march4);
    expect((calls[2]!.args[0] as { title: string }).title).toBe(title);
  });

  it("listTemplates and setTemplateFlag", async () => {
    const { api, calls } = facadeFor({ listTemplates: () => [template], updateNote: () => makeNote() });
    await expect(api.listTemplates()).resolves.toEqual([
      { id: "t-1", title: "Template: Visit", snippet: "", thumbnail_rel_path: null, thumbnail_mime: null, updated_at: template.updated_at },
    ]);
    await api.setTemplateFlag("n-1", true);
    expect(calls[1]!.args).toEqual(["n-1", { is_template: true }]);
  });
});

it("sends every call with the current URL and token", async () => {
  const { api, calls, store } = facadeFor({ listTags: () => [{ id: 1, name: "knee", note_count: 2, extra: "x" }] });
  await expect(api.listTags()).resolves.toEqual([{ id: 1, name: "knee", note_count: 2 }]);
  store.session.token = "tok-2";
  await api.listTags();
  expect(calls.map((call) => call.connection)).toEqual([
    { baseUrl: SERVER, token: "tok-1" },
    { baseUrl: SERVER, token: "tok-2" },
  ]);
});
