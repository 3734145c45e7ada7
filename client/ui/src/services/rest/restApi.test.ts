import { describe, expect, it, vi } from "vitest";

import { BASE_URL, fakeFetch, jsonReply, makeConnection } from "../../testSupport/fakeFetch";
import { ApiRequestError } from "./ApiRequestError";
import { realtimeUrl, restApi } from "./restApi";

const c = makeConnection();

describe("restApi paths", () => {
  it.each([
    { name: "health at the root", call: () => restApi.health(c), method: "GET", path: "/health" },
    { name: "version at the root", call: () => restApi.version(c), method: "GET", path: "/version" },
    { name: "meta", call: () => restApi.meta(c), method: "GET", path: "/api/meta" },
    { name: "note id encoded", call: () => restApi.getNote(c, "a/b?c"), method: "GET", path: "/api/notes/a%2Fb%3Fc" },
    { name: "attachments of an encoded note", call: () => restApi.listNoteAttachments(c, "a b"), method: "GET", path: "/api/notes/a%20b/attachments" },
    { name: "restore an encoded note", call: () => restApi.restoreNote(c, "x#1"), method: "POST", path: "/api/notes/x%231/restore" },
    { name: "delete an encoded note", call: () => restApi.deleteNote(c, "x/y"), method: "DELETE", path: "/api/notes/x%2Fy" },
    { name: "update an encoded note", call: () => restApi.updateNote(c, "x/y", { title: "t" }), method: "PATCH", path: "/api/notes/x%2Fy" },
    { name: "docket number as is", call: () => restApi.getNotebook(c, 5), method: "GET", path: "/api/notebooks/5" },
    { name: "note grant revoke encodes the note only", call: () => restApi.revokeNoteAcl(c, "n/1", "u-2"), method: "DELETE", path: "/api/notes/n%2F1/acl/u-2" },
    { name: "docket grant revoke", call: () => restApi.revokeNotebookAcl(c, 7, "u-2"), method: "DELETE", path: "/api/notebooks/7/acl/u-2" },
    { name: "job id encoded", call: () => restApi.getImportJobProgress(c, "a/b"), method: "GET", path: "/api/admin/import-enex/jobs/a%2Fb" },
    { name: "recent notes default", call: () => restApi.listRecentNotes(c), method: "GET", path: "/api/notes/recent?limit=50" },
    { name: "recent notes of a tag", call: () => restApi.listRecentNotes(c, 50, { tag: 7 }), method: "GET", path: "/api/notes/recent?limit=50&tag=7" },
    { name: "recent notes, no tag given", call: () => restApi.listRecentNotes(c, 20, {}), method: "GET", path: "/api/notes/recent?limit=20" },
    { name: "search within a tag", call: () => restApi.search(c, "knee", 100, 0, 7), method: "GET", path: "/api/search?q=knee&limit=100&offset=0&tag=7" },
    { name: "search defaults", call: () => restApi.search(c, "knee pain"), method: "GET", path: "/api/search?q=knee%20pain&limit=50&offset=0" },
    { name: "search with paging", call: () => restApi.search(c, "a&b=c", 10, 20), method: "GET", path: "/api/search?q=a%26b%3Dc&limit=10&offset=20" },
    { name: "user ids as given", call: () => restApi.deactivateUser(c, "u-1"), method: "DELETE", path: "/api/admin/users/u-1" },
    { name: "ensure master", call: () => restApi.ensurePatientMaster(c, 3), method: "POST", path: "/api/notebooks/3/ensure-patient-master" },
  ])("$name", async ({ call, method, path }) => {
    const sent = fakeFetch();
    await call();
    expect(sent.map((request) => `${request.method} ${request.url}`)).toEqual([`${method} ${BASE_URL}${path}`]);
  });
});

describe("restApi queries", () => {
  it.each([
    { name: "notes: none", call: () => restApi.listNotesInNotebook(c, 5), query: "/api/notebooks/5/notes" },
    { name: "notes: limit", call: () => restApi.listNotesInNotebook(c, 5, { limit: 200 }), query: "/api/notebooks/5/notes?limit=200" },
    { name: "notes: deleted false adds nothing", call: () => restApi.listNotesInNotebook(c, 5, { includeDeleted: false }), query: "/api/notebooks/5/notes" },
    {
      name: "notes: a tag beside the deleted ones",
      call: () => restApi.listNotesInNotebook(c, 5, { limit: 200, includeDeleted: true, tag: 7 }),
      query: "/api/notebooks/5/notes?limit=200&include_deleted=true&tag=7",
    },
    {
      name: "notes: all, in order",
      call: () => restApi.listNotesInNotebook(c, 5, { includeDeleted: true, offset: 0, limit: 10 }),
      query: "/api/notebooks/5/notes?limit=10&offset=0&include_deleted=true",
    },
    { name: "audit: none", call: () => restApi.listAudit(c), query: "/api/admin/audit" },
    { name: "audit: empty filters add nothing", call: () => restApi.listAudit(c, { action: "", actor: "" }), query: "/api/admin/audit" },
    {
      name: "audit: blank as +",
      call: () => restApi.listAudit(c, { limit: 50, offset: 100, action: "note update", actor: "u-1" }),
      query: "/api/admin/audit?limit=50&offset=100&action=note+update&actor=u-1",
    },
    { name: "chat: all staff", call: () => restApi.chatHistory(c), query: "/api/chat/history" },
    { name: "chat: null peer", call: () => restApi.chatHistory(c, { with: null, limit: 20 }), query: "/api/chat/history?limit=20" },
    { name: "chat: peer then limit", call: () => restApi.chatHistory(c, { limit: 5, with: "u 2" }), query: "/api/chat/history?with=u+2&limit=5" },
  ])("$name", async ({ call, query }) => {
    const sent = fakeFetch();
    await call();
    expect(sent[0]!.url).toBe(BASE_URL + query);
  });
});

describe("restApi bodies", () => {
  it.each([
    { name: "login", call: () => restApi.login(c, "a@b", "pw"), body: { email: "a@b", password: "pw" } },
    { name: "change password", call: () => restApi.changePassword(c, "o", "n"), body: { old_password: "o", new_password: "n" } },
    { name: "apply intake default", call: () => restApi.applyIntake(c, "i1"), body: {} },
    { name: "submit intake", call: () => restApi.submitIntake(c, { first: "A" }), body: { data: { first: "A" } } },
    { name: "docket grant", call: () => restApi.grantNotebookAcl(c, 2, "u1", "limited"), body: { user_id: "u1", permission: "limited" } },
    { name: "read mark for all staff", call: () => restApi.markChatRead(c, null, "m1"), body: { thread_with: null, up_to_message_id: "m1" } },
    { name: "backup", call: () => restApi.createBackup(c, "pw"), body: { password: "pw" } },
  ])("$name", async ({ call, body }) => {
    const sent = fakeFetch();
    await call();
    expect(JSON.parse(String(sent[0]!.body))).toEqual(body);
  });

  it.each([
    { name: "logout", call: () => restApi.logout(c) },
    { name: "restore note", call: () => restApi.restoreNote(c, "n") },
  ])("$name sends no body", async ({ call }) => {
    const sent = fakeFetch();
    await call();
    expect(sent[0]!.body).toBeUndefined();
  });
});

describe("restApi creates", () => {
  it("names a note's create with the given key, or a fresh one", async () => {
    const sent = fakeFetch();
    await restApi.createNote(c, { notebook_id: 3, title: "T" }, "draft-1");
    await restApi.createNote(c, { notebook_id: 3, title: "T" });
    await restApi.createNote(c, { notebook_id: 3, title: "T" });
    const keys = sent.map((request) => request.headers["idempotency-key"]);
    expect(keys[0]).toBe("draft-1");
    expect(keys[1]).toMatch(/^[0-9a-f-]{36}$/);
    expect(keys[2]).not.toBe(keys[1]);
    expect(sent[0]!.headers.authorization).toMatch(/^Bearer /);
  });
});

describe("restApi uploads", () => {
  function sentForm(body: unknown): FormData {
    expect(body).toBeInstanceOf(FormData);
    return body as FormData;
  }
  function fileName(form: FormData): string | undefined {
    return (form.get("file") as File | null)?.name;
  }

  it.each([
    { name: "with a name", filename: "scan.pdf", expected: "scan.pdf" },
    { name: "without a name", filename: undefined, expected: "upload" },
  ])("attachment $name", async ({ filename, expected }) => {
    const sent = fakeFetch();
    await restApi.uploadAttachment(c, "n/1", new Blob(["x"]), filename);
    expect(sent[0]!.url).toBe(`${BASE_URL}/api/notes/n%2F1/attachments`);
    expect(fileName(sentForm(sent[0]!.body))).toBe(expected);
    expect(sent[0]!.headers["content-type"]).toBeUndefined();
  });

  it("backup restore under its fixed name with the password", async () => {
    const sent = fakeFetch();
    await restApi.restoreBackup(c, new Blob(["VMBK"]), "pw");
    const form = sentForm(sent[0]!.body);
    expect(fileName(form)).toBe("restore.vmbak");
    expect(form.get("password")).toBe("pw");
  });

  it.each([
    { name: "a plain job id", options: { jobId: "2f1c-AB9" }, query: "?job_id=2f1c-AB9", file: "upload.enex", notebook: null },
    { name: "a job id with a blank", options: { jobId: "a b" }, query: "", file: "upload.enex", notebook: null },
    { name: "a job id with an underscore", options: { jobId: "a_b" }, query: "", file: "upload.enex", notebook: null },
    { name: "no job id, names given", options: { filename: "export.enex", notebookName: "Imported" }, query: "", file: "export.enex", notebook: "Imported" },
    { name: "an empty docket name", options: { notebookName: "" }, query: "", file: "upload.enex", notebook: null },
  ])("ENEX import with $name", async ({ options, query, file, notebook }) => {
    const sent = fakeFetch();
    await restApi.importEnex(c, new Blob(["<en-export/>"]), options);
    expect(sent[0]!.url).toBe(`${BASE_URL}/api/admin/import-enex${query}`);
    const form = sentForm(sent[0]!.body);
    expect(fileName(form)).toBe(file);
    expect(form.get("notebook_name")).toBe(notebook);
  });
});

describe("getImportJobProgress", () => {
  it("gives null for an unknown job", async () => {
    fakeFetch({ "*": () => jsonReply({ error: "not found: job j", code: "not_found" }, 404, "Not Found") });
    await expect(restApi.getImportJobProgress(c, "j")).resolves.toBeNull();
  });

  it("passes other failures on", async () => {
    fakeFetch({ "*": () => jsonReply({ error: "internal: x", code: "internal" }, 500, "Internal Server Error") });
    const failure = await restApi.getImportJobProgress(c, "j").catch((thrown: unknown) => thrown);
    expect(failure).toBeInstanceOf(ApiRequestError);
    expect(failure).toMatchObject({ status: 500, code: "internal" });
  });
});

describe("openRealtime", () => {
  it.each([
    { name: "http", baseUrl: "http://s:8443", token: "t", url: "ws://s:8443/api/realtime?token=t" },
    { name: "https", baseUrl: "https://s", token: "t", url: "wss://s/api/realtime?token=t" },
    { name: "upper-case scheme", baseUrl: "HTTP://S:8443", token: "t", url: "ws://S:8443/api/realtime?token=t" },
    { name: "mixed-case secure scheme", baseUrl: "HttpS://s", token: "t", url: "wss://s/api/realtime?token=t" },
    { name: "no token", baseUrl: "http://s", token: null, url: "ws://s/api/realtime?token=" },
    { name: "a token with +/=", baseUrl: "http://s", token: "a+b/c=", url: "ws://s/api/realtime?token=a%2Bb%2Fc%3D" },
    { name: "http inside the host is kept", baseUrl: "http://http.local", token: "t", url: "ws://http.local/api/realtime?token=t" },
  ])("$name", ({ baseUrl, token, url }) => {
    expect(realtimeUrl({ baseUrl, token })).toBe(url);
  });

  it("opens the socket on that URL and returns it at once", () => {
    const opened: string[] = [];
    class FakeSocket {
      constructor(readonly url: string) {
        opened.push(url);
      }
    }
    vi.stubGlobal("WebSocket", FakeSocket);
    const socket = restApi.openRealtime({ baseUrl: "https://s", token: "t" });
    expect(socket).toBeInstanceOf(FakeSocket);
    expect(opened).toEqual(["wss://s/api/realtime?token=t"]);
  });
});

it("has fifty entries", () => {
  expect(Object.keys(restApi)).toHaveLength(50);
});
