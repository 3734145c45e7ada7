// Exports end to end in Chromium: a docket's from its menu in the packed
// page's sidebar, the library's through the probe page's export host; the
// facade against the real server, and the test adapter recording what would
// reach the native side. Fixtures are made as the
// administrator through the server's write routes. What the adapter recorded
// for a docket is then given to the client's real native commands, so a
// payload both sides read differently fails here.

import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it, type TestContext } from "vitest";
import type { Page } from "playwright-core";
import { pickFromRowMenu } from "./support/workspacePage";

import type { BridgeMessage, ExportNote, ExportNotebook, ExportVault } from "../src/services/native";
import { restApi } from "../src/services/rest/restApi";
import type { ServerConnection } from "../src/services/rest/apiRequest";
import type { ExportScope } from "../src/workspace/export/exportFormats";
import { useBrowser } from "./support/browser";
import { invokeCommand, pdfText, printOnNativeRoad } from "./support/nativeRoad";
import { openProbe, usePageServer } from "./support/probePage";
import { defaultAdmin, startServer, type RunningServer } from "./support/server";
import { savedConnection, signInOnPage } from "./support/session";
import { missingRoutesNote, probeWriteRoutes, type WriteRoute } from "./support/writeRoutes";

const { open } = useBrowser();
const pages = usePageServer();
let server: RunningServer;
let admin: ServerConnection;
let missing: WriteRoute[] = [];

const NEEDED: WriteRoute[] = ["POST /api/notebooks", "POST /api/notes", "PATCH /api/notes/:id", "POST /api/notes/:id/attachments"];
const NOTEBOOK = "A/B: C";
const TITLES = ["Kowalski visit", "Kowalski visit", "Kowalski plan"];
const INLINE_HANDLER_REPORT = /Executing inline event handler|script-src-attr blocked inline/;
// What the fixture's script island and handler would print had they run; shown
// as text they read differently ("'RAN'+'-SCRIPT'").
const RAN_MARKS = /RAN-SCRIPT|RAN-HANDLER/;

interface Uploaded {
  id: number;
  bytes: Uint8Array;
}

/** Docket fixtures: ids, names, titles and each attachment's bytes by id. */
const fixture = {
  notebookId: 0,
  noteIds: [] as string[],
  notebookUploads: [] as Uint8Array[],
  /** Notes of each docket as the server counts them (a patient docket has its master note too). */
  notebookNotes: 0,
  bigNotebookId: 0,
  bigNotebookNotes: 0,
  twinIds: [] as number[],
};

function bytesOf(seed: number, length: number): Uint8Array<ArrayBuffer> {
  return Uint8Array.from({ length }, (_, i) => (seed * 31 + i * 7) % 256);
}

async function upload(noteId: string, bytes: Uint8Array<ArrayBuffer>, type: string, filename: string | null): Promise<Uploaded> {
  if (filename !== null) {
    const attachment = await restApi.uploadAttachment(admin, noteId, new Blob([bytes], { type }), filename);
    return { id: attachment.id, bytes };
  }
  // A part without a file name, which the page's FormData cannot send.
  const boundary = "velmora-e2e-boundary";
  const head = `--${boundary}\r\nContent-Disposition: form-data; name="file"\r\nContent-Type: ${type}\r\n\r\n`;
  const body = Buffer.concat([Buffer.from(head), Buffer.from(bytes), Buffer.from(`\r\n--${boundary}--\r\n`)]);
  const reply = await fetch(`${server.baseUrl}/api/notes/${noteId}/attachments`, {
    method: "POST",
    headers: { authorization: `Bearer ${admin.token}`, "content-type": `multipart/form-data; boundary=${boundary}` },
    body,
    signal: AbortSignal.timeout(5_000),
  });
  const attachment = (await reply.json()) as { id: number; filename: string | null };
  expect(attachment.filename).toBeNull();
  return { id: attachment.id, bytes };
}

async function makeNote(notebookId: number, title: string): Promise<string> {
  return (await restApi.createNote(admin, { notebook_id: notebookId, title, body: "", tags: [] })).id;
}

beforeAll(async () => {
  server = await startServer({ bootstrapAdmin: defaultAdmin });
  const login = await restApi.login({ baseUrl: server.baseUrl, token: null }, defaultAdmin.email, defaultAdmin.password);
  admin = { baseUrl: server.baseUrl, token: login.token };
  missing = (await probeWriteRoutes(server, login.token)).missing(NEEDED);
  if (missing.length > 0) return;

  // A docket of three notes, two titled alike, with a nameless picture, a
  // PDF whose name needs encoding in a link, note links and a script island.
  const notebook = await restApi.createNotebook(admin, { name: NOTEBOOK, is_shared: false });
  fixture.notebookId = notebook.id;
  fixture.noteIds = [];
  for (const title of TITLES) fixture.noteIds.push(await makeNote(notebook.id, title));
  const [first, second, third] = fixture.noteIds as [string, string, string];
  const picture = await upload(first, bytesOf(1, 300), "image/png", null);
  const report = await upload(first, bytesOf(2, 70_000), "application/pdf", "Report Q1 (final).pdf");
  const report2 = await upload(second, bytesOf(3, 500), "application/pdf", "report q1 (final).pdf");
  const scan = await upload(third, bytesOf(4, 40), "image/png", "scan.png");
  fixture.notebookUploads = [picture, report, report2, scan].map((uploaded) => uploaded.bytes);
  const bodies = [
    `Seen today. ![scan](att://${picture.id})\n\n[report](att://${report.id}) and [[${TITLES[1]}|${second}]]\n\n<script>document.body.append('RAN'+'-SCRIPT')</script>\n\n<img src="x" onerror="document.body.append('RAN'+'-HANDLER')">`,
    `Follow-up [report](att://${report2.id}) [bad](javascript:alert(3))`,
    `Plan ![](att://${scan.id})`,
  ];
  for (const [index, id] of fixture.noteIds.entries()) await restApi.updateNote(admin, id, { body: bodies[index]! });
  fixture.notebookNotes = (await restApi.listNotesInNotebook(admin, notebook.id, { limit: 1 })).total;

  // A docket of 501 notes, more than one page of the server's list.
  const big = await restApi.createNotebook(admin, { name: "Large docket", is_shared: false });
  fixture.bigNotebookId = big.id;
  const titles = Array.from({ length: 501 }, (_, i) => `Entry ${i}`);
  for (let start = 0; start < titles.length; start += 25) {
    await Promise.all(titles.slice(start, start + 25).map((title) => makeNote(big.id, title)));
  }
  fixture.bigNotebookNotes = (await restApi.listNotesInNotebook(admin, big.id, { limit: 1 })).total;

  // Two dockets whose names give one folder natively, each with a "scan.png".
  fixture.twinIds = [];
  for (const name of ["A/B", "A_B"]) {
    const twin = await restApi.createNotebook(admin, { name, is_shared: false });
    fixture.twinIds.push(twin.id);
    const note = await makeNote(twin.id, "Twin note");
    const attachment = await upload(note, bytesOf(twin.id, 64), "image/png", "scan.png");
    await restApi.updateNote(admin, note, { body: `![](att://${attachment.id})` });
  }
}, 120_000);

afterAll(async () => {
  await server?.stop();
});

function requireRoutes(context: TestContext): void {
  if (missing.length === 0) return;
  const note = missingRoutesNote(missing);
  console.warn(`skipped "${context.task.name}": ${note}`);
  context.skip(note);
}

/**
 * The export dialog open for scope, bridge answers set, signed in as the
 * administrator: a docket's from "Export…" of its menu in the sidebar, the
 * library's in the probe page.
 */
async function exportDialog(scope: ExportScope, answers: Record<string, unknown> = {}) {
  if (scope.kind === "notebook") return notebookExportDialog(scope.name, answers);
  // The fixture's onerror island: the sanitiser's inert parse makes Chromium report it; nothing runs.
  const opened = await openProbe(open, pages.origin(), { bridge: { answers }, expectedRefusals: INLINE_HANDLER_REPORT });
  await opened.page.evaluate(
    async ({ baseUrl, email, password, scope }) => {
      window.probe.api.setServerUrl(`${baseUrl}/`);
      await window.probe.api.login(email, password);
      await window.probe.api.listNotebooks();
      window.probe.exportHost.open(scope);
    },
    { baseUrl: server.baseUrl, ...defaultAdmin, scope },
  );
  await opened.page.waitForSelector(".export-modal");
  return opened;
}

async function notebookExportDialog(name: string, answers: Record<string, unknown>) {
  const opened = await open(`${pages.origin()}/`, {
    storage: savedConnection(server.baseUrl),
    bridge: { answers },
    expectedRefusals: INLINE_HANDLER_REPORT,
  });
  await opened.page.setViewportSize({ width: 1100, height: 700 });
  await signInOnPage(opened.page);
  const row = opened.page.locator(".notebook-item").filter({ has: opened.page.getByText(name, { exact: true }) });
  await pickFromRowMenu(opened.page, row, "Export…");
  await opened.page.waitForSelector(".export-modal");
  return opened;
}

/** Picks the format, starts the export and waits for the notice: the workspace's toast, or the probe host's line. */
async function runExport(page: Page, format: string): Promise<string> {
  await page.getByText(format, { exact: true }).click();
  await page.getByText("Choose location & export").click();
  const notice = await page.waitForSelector(".export-host__message, .toast", { timeout: 30_000 });
  return (await notice.textContent()) ?? "";
}

function argsOf<T>(calls: BridgeMessage[], cmd: string): T {
  const call = calls.find((message) => message.cmd === cmd);
  expect(call, `a ${cmd} call`).toBeDefined();
  return call!.args as T;
}

function mediaTargets(body: string): string[] {
  return [...body.matchAll(/\]\((media\/[^)\s]+)\)/g)].map((match) => decodeURIComponent(match[1]!.slice("media/".length)));
}

/** A scratch folder for what a native command writes, removed after `use`. */
async function inScratch<T>(use: (folder: string) => Promise<T>): Promise<T> {
  const folder = await mkdtemp(join(tmpdir(), "velmora-e2e-native-"));
  try {
    return await use(folder);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

/**
 * The native writer given the recorded payload writes each body as sent, and
 * every media link in every note, read as a viewer does (percent-decoded,
 * beside the note), opens a written file holding the bytes sent under that name.
 */
async function expectNativeMarkdown(notebook: ExportNotebook): Promise<void> {
  const sent = new Map(notebook.notes.flatMap((note) => note.attachments.map((file) => [file.filename, Buffer.from(file.data_base64, "base64")] as const)));
  await inScratch(async (destDir) => {
    const { code, answer, stderr } = await invokeCommand("export_notebook_markdown", { notebook, destDir });
    expect({ code, answer }, stderr).toEqual({
      code: 0,
      answer: { destination: destDir, kind: "markdown_folder", notes_exported: notebook.notes.length, attachments_copied: sent.size },
    });
    const noteFiles = (await readdir(destDir)).filter((name) => name.endsWith(".md"));
    const written = await Promise.all(noteFiles.map((name) => readFile(join(destDir, name), "utf8")));
    expect(written.sort()).toEqual(notebook.notes.map((note) => note.body).sort());
    let links = 0;
    for (const body of written) {
      for (const target of mediaTargets(body)) {
        links += 1;
        const bytes = await readFile(join(destDir, "media", target)).catch(() => null);
        expect(bytes, `media/${target}`).not.toBeNull();
        expect(bytes!.equals(sent.get(target)!), `media/${target}`).toBe(true);
      }
    }
    expect(links).toBe(sent.size);
    expect((await readdir(join(destDir, "media"))).sort()).toEqual([...sent.keys()].sort());
  });
}

function htmlText(escaped: string): string {
  return escaped.replaceAll("&lt;", "<").replaceAll("&gt;", ">").replaceAll("&quot;", '"').replaceAll("&amp;", "&");
}

/**
 * The recorded printable document on the native road (the shell host's hidden
 * print view, no fallback browser) gives a PDF holding every note's title, and
 * nothing a script would have written.
 */
async function expectNativePdf(html: string): Promise<void> {
  await inScratch(async (folder) => {
    const dest = join(folder, "docket.pdf");
    const printed = await printOnNativeRoad(html, dest);
    expect(printed.outcome, printed.output).toEqual({ value: { destination: dest, kind: "pdf" } });
    expect(printed.log).toContain("html_to_pdf done via native webview");
    expect((await readFile(dest)).subarray(0, 5).toString("latin1")).toBe("%PDF-");
    const text = await pdfText(dest);
    const titles = [...html.matchAll(/<section class="note"><h1>(.*?)<\/h1>/g)].map((match) => htmlText(match[1]!));
    expect(titles.length).toBe(html.match(/<section class="note">/g)!.length);
    for (const title of titles) expect(text, title).toContain(title);
    expect(text).not.toMatch(RAN_MARKS);
  });
}

/** No line sent to the client's log names a docket or a note. */
function expectNoNamesLogged(calls: BridgeMessage[], names: string[]): void {
  const lines = calls.filter((call) => call.cmd === "log_frontend").map((call) => JSON.stringify(call.args));
  expect(lines.length).toBeGreaterThan(0);
  for (const name of names) expect(lines.filter((line) => line.includes(name))).toEqual([]);
}

describe("a docket", () => {
  it("as Markdown: every attachment's bytes exactly, every media link naming one of its files, names unique ignoring case; natively written, every link opens its bytes", async (context) => {
    requireRoutes(context);
    const { page, bridgeCalls } = await exportDialog({ kind: "notebook", id: fixture.notebookId, name: NOTEBOOK }, { "dialog.open": "/tmp/velmora-test/docket" });
    expect(await runExport(page, "Folder of Markdown files")).toBe(`${fixture.notebookNotes} note(s) → /tmp/velmora-test/docket`);
    const calls = await bridgeCalls();
    const { notebook, destDir } = argsOf<{ notebook: ExportNotebook; destDir: string }>(calls, "export_notebook_markdown");
    expect(destDir).toBe("/tmp/velmora-test/docket");
    expect(notebook.name).toBe(NOTEBOOK);
    expect(notebook.notes).toHaveLength(fixture.notebookNotes);
    expect(notebook.notes.map((note: ExportNote) => note.title)).toEqual(expect.arrayContaining(TITLES));

    const files = notebook.notes.flatMap((note: ExportNote) => note.attachments);
    const names = files.map((file) => file.filename);
    expect(new Set(names.map((name) => name.toLowerCase())).size).toBe(4);
    // Notes are built 8 at a time, so which of the two reports gets "-2" depends on which download ends first.
    expect(names.map((name) => name.toLowerCase())).toEqual(expect.arrayContaining(["report q1 (final).pdf", "report q1 (final)-2.pdf"]));
    const sent = files.map((file) => Buffer.from(file.data_base64, "base64").toString("hex")).sort();
    expect(sent).toEqual(fixture.notebookUploads.map((bytes) => Buffer.from(bytes).toString("hex")).sort());
    for (const note of notebook.notes) {
      const own = note.attachments.map((file) => file.filename);
      expect(mediaTargets(note.body).length).toBe(own.length);
      for (const target of mediaTargets(note.body)) expect(own).toContain(target);
      expect(note.body).not.toMatch(/att:\/\//);
    }
    expect(notebook.notes.filter((note: ExportNote) => /\(media\/report%20Q1%20%28final%29(-2)?\.pdf\)/i.test(note.body))).toHaveLength(2);
    expectNoNamesLogged(calls, [NOTEBOOK, ...TITLES]);
    await expectNativeMarkdown(notebook);
  });

  it("as PDF: one script-free, self-contained document with a section per note, printed natively with every title", async (context) => {
    requireRoutes(context);
    const { page, bridgeCalls } = await exportDialog({ kind: "notebook", id: fixture.notebookId, name: NOTEBOOK }, { "dialog.save": "/tmp/velmora-test/docket.pdf" });
    expect(await runExport(page, "PDF (.pdf)")).toBe(`${fixture.notebookNotes} note(s) → /tmp/velmora-test/docket.pdf`);
    const calls = await bridgeCalls();
    const { html, dest } = argsOf<{ html: string; dest: string }>(calls, "pdf_from_html");
    expect(dest).toBe("/tmp/velmora-test/docket.pdf");
    expect(html).toContain(
      `<meta charset="utf-8" />\n<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:" />`,
    );
    expect(html).not.toMatch(/<script|onerror|javascript:/i);
    expect(html.match(/<section class="note">/g)).toHaveLength(fixture.notebookNotes);
    for (const title of TITLES) expect(html).toContain(`<h1>${title}</h1>`);
    expect(html).toContain(`<title>${NOTEBOOK}</title>`);
    const images = [...html.matchAll(/<img src="([^"]+)"/g)].map((match) => match[1]!);
    expect(images).toHaveLength(2);
    for (const src of images) expect(src).toMatch(/^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
    expectNoNamesLogged(calls, [NOTEBOOK, ...TITLES]);
    await expectNativePdf(html);
  }, 150_000);

  it("as e-mail: the proposed name and filter, the PDF where the save dialog pointed, then the folder and the mail", async (context) => {
    requireRoutes(context);
    const { page, bridgeCalls } = await exportDialog({ kind: "notebook", id: fixture.notebookId, name: NOTEBOOK });
    await page.evaluate(() => (window as unknown as { __bridge: { setAnswer(cmd: string, value: unknown): void } }).__bridge.setAnswer("dialog.save", "/tmp/velmora-test/mail/out.pdf"));
    expect(await runExport(page, "Email as PDF")).toBe(`${fixture.notebookNotes} note(s) → /tmp/velmora-test/mail/out.pdf`);
    const calls = await bridgeCalls();
    const today = new Date().toISOString().slice(0, 10);
    expect(argsOf(calls, "dialog.save")).toEqual({ defaultPath: `A_B_ C-${today}.pdf`, filters: [{ name: "PDF", extensions: ["pdf"] }] });
    expect(argsOf<{ dest: string }>(calls, "pdf_from_html").dest).toBe("/tmp/velmora-test/mail/out.pdf");
    const steps = calls.filter((call) => ["pdf_from_html", "opener.open_path", "opener.open_url"].includes(call.cmd));
    expect(steps.map((call) => call.cmd)).toEqual(["pdf_from_html", "opener.open_path", "opener.open_url"]);
    expect(steps[1]!.args).toEqual({ path: "/tmp/velmora-test/mail" });
    expect(String(steps[2]!.args.url).startsWith("mailto:?subject=From%20Velmora%3A%20out.pdf&body=")).toBe(true);
    expectNoNamesLogged(calls, [NOTEBOOK, ...TITLES]);
  });

  it("of 501 notes exports all of them from two list requests", async (context) => {
    requireRoutes(context);
    const { page, bridgeCalls } = await exportDialog({ kind: "notebook", id: fixture.bigNotebookId, name: "Large docket" });
    const listed: string[] = [];
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.pathname === `/api/notebooks/${fixture.bigNotebookId}/notes`) listed.push(url.search);
    });
    await page.evaluate(() => (window as unknown as { __bridge: { setAnswer(cmd: string, value: unknown): void } }).__bridge.setAnswer("dialog.open", "/tmp/velmora-test/big"));
    expect(await runExport(page, "Folder of Markdown files")).toBe(`${fixture.bigNotebookNotes} note(s) → /tmp/velmora-test/big`);
    expect(listed).toEqual(["?limit=10000&offset=0", "?limit=10000&offset=500"]);
    const { notebook } = argsOf<{ notebook: ExportNotebook }>(await bridgeCalls(), "export_notebook_markdown");
    expect(notebook.notes).toHaveLength(fixture.bigNotebookNotes);
    expect(fixture.bigNotebookNotes).toBeGreaterThanOrEqual(501);
  });
});

it("the library: every docket, and dockets sharing a folder never give two files one name", async (context) => {
  requireRoutes(context);
  const { page, bridgeCalls } = await exportDialog({ kind: "vault" }, { "dialog.open": "/tmp/velmora-test/library" });
  const listed = await restApi.listNotebooks(admin);
  let total = 0;
  for (const notebook of listed) total += (await restApi.listNotesInNotebook(admin, notebook.id, { limit: 1 })).total;
  expect(await runExport(page, "Folder of Markdown files")).toBe(`${total} note(s) → /tmp/velmora-test/library`);
  const calls = await bridgeCalls();
  const { vault, destDir } = argsOf<{ vault: ExportVault; destDir: string }>(calls, "export_vault_markdown");
  expect(destDir).toBe("/tmp/velmora-test/library");
  expect(vault.notebooks.map((notebook) => notebook.name)).toEqual(listed.map((notebook) => notebook.name));
  const twins = vault.notebooks.filter((notebook) => notebook.name === "A/B" || notebook.name === "A_B");
  const twinFiles = twins.flatMap((notebook) => notebook.notes.flatMap((note) => note.attachments.map((file) => file.filename)));
  expect(twinFiles.sort()).toEqual(["scan-2.png", "scan.png"]);
  for (const notebook of twins) {
    for (const note of notebook.notes) expect(mediaTargets(note.body)).toEqual(note.attachments.map((file) => file.filename));
  }
  expectNoNamesLogged(calls, [NOTEBOOK, ...TITLES, "A/B"]);
});
