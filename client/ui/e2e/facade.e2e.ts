// The API facade against the real server, driven inside Chromium through the
// probe page. Tests that need the server's change routes say which, and are
// skipped with those names while the server does not offer them.

import { afterAll, beforeAll, expect, inject, it, type TestContext } from "vitest";

import type { Page } from "playwright-core";

import { useBrowser } from "./support/browser";
import { startPageServer, type PageServer } from "./support/pageServer";
import { openProbe } from "./support/probePage";
import { defaultAdmin, startServer, type RunningServer } from "./support/server";
import { missingRoutesNote, probeWriteRoutes, type WriteRoute, type WriteRouteSupport } from "./support/writeRoutes";

const { open } = useBrowser();
let server: RunningServer;
let pages: PageServer;
let writeRoutes: WriteRouteSupport;

async function signInOutside(): Promise<string> {
  const reply = await fetch(`${server.baseUrl}/api/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(defaultAdmin),
    signal: AbortSignal.timeout(5_000),
  });
  return ((await reply.json()) as { token: string }).token;
}

beforeAll(async () => {
  [server, pages] = await Promise.all([startServer({ bootstrapAdmin: defaultAdmin }), startPageServer(inject("distDir"), inject("probeDir"))]);
  writeRoutes = await probeWriteRoutes(server, await signInOutside());
});
afterAll(async () => {
  await Promise.all([server?.stop(), pages?.close()]);
});

function requireRoutes(context: TestContext, routes: WriteRoute[]): void {
  const missing = writeRoutes.missing(routes);
  if (missing.length === 0) return;
  const note = missingRoutesNote(missing);
  console.warn(`skipped "${context.task.name}": ${note}`);
  context.skip(note);
}

/** The probe page with the facade pointed at the server and signed in as the administrator. */
async function signedIn(): Promise<Page> {
  const { page } = await openProbe(open, pages.origin);
  await page.evaluate(
    async ({ baseUrl, email, password }) => {
      window.probe.api.setServerUrl(`${baseUrl}/`);
      await window.probe.api.login(email, password);
    },
    { baseUrl: server.baseUrl, ...defaultAdmin },
  );
  return page;
}

it("signs in, keeps the session in memory and remembers only the URL and e-mail", async () => {
  const page = await signedIn();
  const state = await page.evaluate(async () => {
    const { api } = window.probe;
    return { status: api.connectionStatus(), me: await api.me(), stored: localStorage.getItem("velmora.connection.v3"), token: api.getAuthToken() };
  });
  expect(state.status).toMatchObject({ serverUrl: server.baseUrl, isAuthenticated: true, user: { email: defaultAdmin.email, role: "admin" } });
  expect(state.me).toEqual(state.status.user);
  expect(JSON.parse(state.stored!)).toEqual({ baseUrl: server.baseUrl, lastEmail: defaultAdmin.email });
  expect(state.stored).not.toContain(state.token!);
});

it("reads an empty library and reports the server's refusals", async () => {
  const page = await signedIn();
  const outcome = await page.evaluate(async () => {
    const { api } = window.probe;
    const refusal = (call: Promise<unknown>) =>
      call.then(
        () => null,
        (failure: { name: string; status?: number; code?: string; message: string }) => ({ name: failure.name, status: failure.status, code: failure.code, message: failure.message }),
      );
    return {
      notebooks: await api.listNotebooks(),
      recent: await api.listNotes({}),
      found: await api.listNotes({ search: "knee" }),
      templates: await api.listTemplates(),
      peers: await api.listPeers(),
      unknownNote: await refusal(api.getNote("00000000-0000-0000-0000-000000000000")),
      unknownAttachment: await refusal(api.readAttachment("att://999")),
      badRef: await refusal(api.readAttachment("media/x.png")),
    };
  });
  expect(outcome).toEqual({
    notebooks: [],
    recent: [],
    found: [],
    templates: [],
    peers: [],
    unknownNote: { name: "ApiRequestError", status: 404, code: "not_found", message: "not found: note 00000000-0000-0000-0000-000000000000" },
    unknownAttachment: { name: "ApiRequestError", status: 404, code: "not_found", message: "not found: attachment 999" },
    badRef: { name: "Error", status: undefined, code: undefined, message: "unsupported attachment ref: media/x.png" },
  });
});

it("creates a docket and lists it as the screens' record, its name cached", async (context) => {
  requireRoutes(context, ["POST /api/notebooks"]);
  const page = await signedIn();
  const { created, listed, cached } = await page.evaluate(async () => {
    const { api, connectionStore } = window.probe;
    const created = await api.createNotebook("Smith, Anna", { is_shared: true });
    connectionStore.notebookNameCache.clear();
    const listed = await api.listNotebooks();
    return { created, listed, cached: connectionStore.notebookNameCache.get(created.id) };
  });
  expect(created).toMatchObject({ name: "Smith, Anna", is_shared: true, my_permission: "owner" });
  expect(Object.keys(created)).toEqual([
    "id", "name", "note_count", "master_note_id", "owner_user_id", "owner_display_name", "patient_canonical_key", "is_shared", "created_at", "my_permission",
  ]);
  // The count may include the docket's master note, made with it. The
  // creation reply gives its own time form and "owner"; a later read shows the
  // stored time and ranks the administrator's role first.
  const record = listed.find((notebook) => notebook.id === created.id);
  expect(record).toEqual({ ...created, note_count: record?.note_count, created_at: record?.created_at, my_permission: "admin" });
  expect(record?.created_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  expect(cached).toBe("Smith, Anna");
});

it("saves a new note and then a change to it", async (context) => {
  requireRoutes(context, ["POST /api/notebooks", "POST /api/notes", "PATCH /api/notes/:id"]);
  const page = await signedIn();
  const { first, second, sameId } = await page.evaluate(async () => {
    const { api } = window.probe;
    const notebook = await api.createNotebook("Saving");
    const id = await api.saveNote({ notebook_id: notebook.id, title: "Visit", body_md: "# Visit\n\n- [ ] bloods", tags: ["knee"] });
    const first = await api.getNote(id);
    const again = await api.saveNote({ id, notebook_id: notebook.id, title: "Visit 2", body_md: "changed", tags: [] });
    return { first, second: await api.getNote(id), sameId: again === id };
  });
  expect(first).toMatchObject({ title: "Visit", body_md: "# Visit\n\n- [ ] bloods", tags: ["knee"], notebook_name: "Saving", attachments: [], is_template: false });
  expect(second).toMatchObject({ id: first.id, title: "Visit 2", body_md: "changed", tags: [] });
  expect(sameId).toBe(true);
});

it("adds two attachments and reads them back in the server's order", async (context) => {
  requireRoutes(context, ["POST /api/notebooks", "POST /api/notes", "POST /api/notes/:id/attachments"]);
  const page = await signedIn();
  const { added, note, bytes } = await page.evaluate(async () => {
    const { api } = window.probe;
    const notebook = await api.createNotebook("Scans");
    const noteId = await api.saveNote({ notebook_id: notebook.id, title: "Scans", body_md: "", tags: [] });
    const added = [
      await api.addAttachment({ note_id: noteId, file: new Blob([Uint8Array.of(0, 1, 2, 255)]), mime_type: "image/png", filename: "knee.png" }),
      await api.addAttachment({ note_id: noteId, file: new Blob(["hi"], { type: "text/plain" }), mime_type: "text/plain" }),
    ];
    const note = await api.getNote(noteId);
    const bytes = (await Promise.all(note.attachments.map((attachment) => api.readAttachment(attachment.rel_path)))).map((read) => Array.from(read));
    return { added, note, bytes };
  });
  expect(added.map((attachment) => attachment.rel_path)).toEqual(note.attachments.map((attachment) => attachment.rel_path));
  expect(note.attachments).toMatchObject([
    { filename: "knee.png", mime_type: "image/png", size_bytes: 4, hash: added[0]!.hash },
    { filename: "upload", mime_type: "text/plain", size_bytes: 2, hash: added[1]!.hash },
  ]);
  expect(note.attachments[0]!.server_id).toBeLessThan(note.attachments[1]!.server_id);
  expect(bytes).toEqual([[0, 1, 2, 255], [104, 105]]);
});

it("deletes notes in bulk and reports the one it could not", async (context) => {
  requireRoutes(context, ["POST /api/notebooks", "POST /api/notes", "DELETE /api/notes/:id"]);
  const page = await signedIn();
  const { result, unknown, left } = await page.evaluate(async () => {
    const { api } = window.probe;
    const notebook = await api.createNotebook("Bulk");
    const ids = [
      await api.saveNote({ notebook_id: notebook.id, title: "one", body_md: "", tags: [] }),
      await api.saveNote({ notebook_id: notebook.id, title: "two", body_md: "", tags: [] }),
    ];
    const unknown = "00000000-0000-0000-0000-000000000000";
    const result = await api.deleteNotesBulk([ids[0]!, unknown, ids[1]!]);
    const left = (await api.listNotes({ notebook_id: notebook.id })).map((note) => note.id);
    return { result, unknown, left: ids.filter((id) => left.includes(id)) };
  });
  expect(result).toEqual({ deleted: 2, failed: [unknown] });
  expect(left).toEqual([]);
});

it("signs out, after which the session check asks nothing and the old token is dead", async () => {
  const page = await signedIn();
  const { token, me, status } = await page.evaluate(async () => {
    const { api } = window.probe;
    const token = api.getAuthToken();
    await api.logout();
    return { token, me: await api.me(), status: api.connectionStatus() };
  });
  expect(me).toBeNull();
  expect(status).toEqual({ serverUrl: server.baseUrl, user: null, isAuthenticated: false });
  const check = await fetch(`${server.baseUrl}/api/auth/me`, { headers: { authorization: `Bearer ${token}` }, signal: AbortSignal.timeout(5_000) });
  expect(check.status).toBe(401);
});

it("clears a session the server has ended at the next session check", async () => {
  const page = await signedIn();
  const token = await page.evaluate(() => window.probe.api.getAuthToken());
  await fetch(`${server.baseUrl}/api/auth/logout`, { method: "POST", headers: { authorization: `Bearer ${token}` }, signal: AbortSignal.timeout(5_000) });
  const after = await page.evaluate(async () => ({ me: await window.probe.api.me(), authenticated: window.probe.api.isAuthenticated() }));
  expect(after).toEqual({ me: null, authenticated: false });
});
