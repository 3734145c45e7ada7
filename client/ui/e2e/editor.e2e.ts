// The note editor end to end: the packed page against a real server, notes
// opened from the note list, every save checked on the wire and on the server.

import { mkdtemp, open as openFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { describe, expect, it } from "vitest";
import type { Page, Request } from "playwright-core";

import { restApi } from "../src/services/rest/restApi";
import type { ServerConnection } from "../src/services/rest/apiRequest";
import { useBrowser } from "./support/browser";
import { useClinicServer, type ClinicUser } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { drawn, requestsReported } from "./support/barriers";
import { openNote, openWorkspace, saveStatus } from "./support/workspacePage";

const browser = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

/** Every PATCH of a note the page sends, with its body. */
function recordPatches(page: Page): { id: string; body: Record<string, unknown>; at: number }[] {
  const patches: { id: string; body: Record<string, unknown>; at: number }[] = [];
  page.on("request", (request: Request) => {
    const match = /\/api\/notes\/([0-9a-f-]+)$/.exec(new URL(request.url()).pathname);
    if (match && request.method() === "PATCH") patches.push({ id: match[1]!, body: JSON.parse(request.postData() ?? "{}"), at: Date.now() });
  });
  return patches;
}

const signedIn = (user: ClinicUser) => openWorkspace(browser, pages.origin(), staff.server.baseUrl, user, { askNotifications: true });

describe("autosave", () => {
  it("saves once, 500 ms after the last key, in the stored dialect; opening a note saves nothing", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Autosave", [{ title: "Typed" }, { title: "Beside" }]);
    const { page } = await signedIn(staff.clinic.dana);
    const patches = recordPatches(page);
    await openNote(page, "Autosave", "Typed");
    await page.locator(".editor-body .ProseMirror").click();
    // The times the typed text went into the document, as the page sees
    // them (a key's keydown can come well before its text on a busy
    // machine): a pause of more than 500 ms between two of them rightly saves.
    await page.evaluate(() => {
      const times: number[] = [];
      (window as unknown as { __keys: number[] }).__keys = times;
      document.addEventListener("input", () => times.push(Date.now()), { capture: true });
    });
    // Every request to the server while the user types and the save goes out: an autosave is its PATCH alone.
    const traffic: string[] = [];
    page.on("request", (request: Request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith("/api/")) traffic.push(`${request.method()} ${url.pathname}`);
    });
    await page.keyboard.type("Hello ", { delay: 50 });
    await page.keyboard.press("ControlOrMeta+b");
    await page.keyboard.type("world", { delay: 50 });
    await expect.poll(() => saveStatus(page), { timeout: 15_000 }).toMatch(/ • saved ✓$/);
    const keys = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys);
    // The save's timer starts a moment after the text lands: pauses near 500 ms may or may not save.
    const pausesOver = (ms: number) => keys.slice(1).filter((time, index) => time - keys[index]! >= ms).length;
    expect(new Set(patches.map((patch) => patch.id))).toEqual(new Set([ids[0]]));
    expect(patches.length).toBeGreaterThanOrEqual(1 + pausesOver(650));
    expect(patches.length).toBeLessThanOrEqual(1 + pausesOver(350));
    expect(patches.at(-1)!.at - keys.at(-1)!).toBeGreaterThanOrEqual(480);
    expect((await restApi.getNote(c, ids[0]!)).body).toBe("Hello **world**");
    await expect.poll(() => saveStatus(page), { timeout: 4_000 }).not.toMatch(/saved/);
    // By the time the saved mark has gone, a reload after the save would have gone out too.
    expect(traffic).toEqual(patches.map(() => `PATCH /api/notes/${ids[0]}`));

    const again = await signedIn(staff.clinic.dana);
    const quiet = recordPatches(again.page);
    await openNote(again.page, "Autosave", "Typed");
    // Leaving the note sends any save it has pending at once; by the time the
    // other note shows and the page's requests are all reported, one would be here.
    await openNote(again.page, "Autosave", "Beside");
    await requestsReported(again.page);
    expect(quiet).toEqual([]);
  });
});

/** The server's copy of the note's body. */
async function storedBody(c: ServerConnection, id: string): Promise<string> {
  return (await restApi.getNote(c, id)).body;
}

async function waitForSave(page: Page) {
  await expect.poll(() => saveStatus(page), { timeout: 5_000 }).toMatch(/ • saved ✓$/);
}

describe("HTML islands", () => {
  it("writes tables, fills, colours, alignment and checklists, and reads them back unchanged", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Islands", [{ title: "Styled", body: "Red word" }]);
    const { page } = await signedIn(staff.clinic.dana);
    const patches = recordPatches(page);
    await openNote(page, "Islands", "Styled");
    const doc = page.locator(".editor-body .ProseMirror");
    await doc.locator("p", { hasText: "Red word" }).dblclick({ position: { x: 40, y: 8 } });
    await page.getByTitle("Text color").click();
    await page.getByTitle("#b91c1c").click();
    await doc.press("End");
    await doc.press("Enter");
    await page.getByTitle("Text color").click();
    await page.getByTitle("Reset").click();
    await page.keyboard.type("Centre me");
    await page.getByTitle("Align center").click();
    await page.keyboard.press("Enter");
    await page.getByTitle("Align left").click();
    await page.getByTitle("Checklist").click();
    await page.keyboard.type("first");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.getByTitle("Insert table").click();
    await page.getByTitle("Cell color").click();
    await page.getByTitle("#dcfce7").click();
    await doc.locator('ul[data-type="taskList"] > li').first().locator("input[type=checkbox]").check();
    await waitForSave(page);
    const body = await storedBody(c, ids[0]!);
    expect(body).toContain("<colgroup");
    expect(body).toContain("background-color");
    expect(body).toContain('<p style="text-align: center">Centre me</p>');
    expect(body).toContain('<span style="color:');
    expect(body).toMatch(/^- \[x\] first$/m);
    expect(body).toMatch(/^- \[ \] second$/m);

    const again = await signedIn(staff.clinic.dana);
    const second = recordPatches(again.page);
    await openNote(again.page, "Islands", "Styled");
    const reopened = again.page.locator(".editor-body .ProseMirror");
    expect(await reopened.locator("th[style*='background-color'], td[style*='background-color']").count()).toBe(1);
    expect(await reopened.locator("span[style*='color']").textContent()).toBe("word");
    expect(await reopened.locator("p[style*='center']").textContent()).toBe("Centre me");
    expect(await reopened.locator('ul[data-type="taskList"] > li').evaluateAll((items) => items.map((item) => item.getAttribute("data-checked")))).toEqual(["true", "false"]);
    await reopened.locator("p[style*='center']").click();
    await again.page.keyboard.type("x");
    await again.page.keyboard.press("Backspace");
    // Typed and taken back: the body equals the stored one, so nothing needs sending. A busy
    // machine may put a save between the two keys; then the last one sends the body as it was.
    await expect.poll(() => saveStatus(again.page), { timeout: 5_000 }).not.toMatch(/unsaved|saving/);
    if (second.length > 0) expect(second.at(-1)!.body.body).toBe(body);
    expect(patches.length).toBeGreaterThan(0);
  });
});

const DOT_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==", "base64");

describe("attachments", () => {
  it("uploads a chosen image, shows it with the session's token and stores only its reference", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Files", [{ title: "Scan", body: "See below" }]);
    const { page, bridgeCalls } = await signedIn(staff.clinic.dana);
    const uploads: string[] = [];
    page.on("request", (request) => {
      if (request.method() === "POST" && new URL(request.url()).pathname === `/api/notes/${ids[0]}/attachments`) {
        uploads.push(request.headers()["content-type"] ?? "");
      }
    });
    await openNote(page, "Files", "Scan");
    await page.locator(".editor-body .ProseMirror").click();
    await page.locator('.editor input[type="file"]').setInputFiles({ name: "dot.png", mimeType: "image/png", buffer: DOT_PNG });
    await page.locator('.editor-body img[src*="/api/attachments/"][src*="?token="]').waitFor();
    expect(uploads).toEqual([expect.stringMatching(/^multipart\/form-data/)]);
    expect((await restApi.listNoteAttachments(c, ids[0]!)).map((attachment) => [attachment.filename, attachment.size_bytes])).toEqual([["dot.png", 67]]);
    await waitForSave(page);
    const body = await storedBody(c, ids[0]!);
    expect(body).toMatch(/!\[dot\.png\]\(att:\/\/\d+\)/);
    expect(body).not.toContain("token=");
    expect(body).not.toContain(new URL(staff.server.baseUrl).host);

    await page.reload();
    await staff.clinic.dana.signIn(page);
    await openNote(page, "Files", "Scan");
    const row = page.locator(".attachment-row");
    expect(await row.textContent()).toMatch(/^Attachments📎 dot\.png 67 B$/);
    await row.locator(".attachment-chip").click();
    await expect.poll(async () => (await bridgeCalls()).filter((call) => call.cmd === "open_attachment_in_default_app").length).toBe(1);
    const opened = (await bridgeCalls()).find((call) => call.cmd === "open_attachment_in_default_app")!;
    expect(opened.args).toEqual({ args: { filename: "dot.png", mime: "image/png", data_base64: DOT_PNG.toString("base64") } });
  });

  it("uploads dropped images one after another and inserts each", async () => {
    const { ids } = await staff.notebookWith(staff.clinic.dana, "Drops", [{ title: "Dropped" }]);
    const { page } = await signedIn(staff.clinic.dana);
    const { c } = await staff.notebookWith(staff.clinic.dana, "Drops elsewhere", []);
    await openNote(page, "Drops", "Dropped");
    const doc = page.locator(".editor-body .ProseMirror");
    await doc.click();
    const box = (await doc.boundingBox())!;
    await page.evaluate(
      ({ bytes, x, y }) => {
        const data = new DataTransfer();
        for (const name of ["first.png", "second.png"]) data.items.add(new File([new Uint8Array(bytes)], name, { type: "image/png" }));
        const target = document.querySelector(".editor-body .ProseMirror")!;
        target.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true, clientX: x, clientY: y }));
        target.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true, clientX: x, clientY: y }));
      },
      { bytes: [...DOT_PNG], x: box.x + 10, y: box.y + 10 },
    );
    await expect.poll(() => doc.locator("img").evaluateAll((images) => images.map((image) => image.getAttribute("alt")))).toEqual(["first.png", "second.png"]);
    // The server lists a note's attachments in the order they arrived.
    expect((await restApi.listNoteAttachments(c, ids[0]!)).map((attachment) => attachment.filename)).toEqual(["first.png", "second.png"]);
  });
});

/** A file of `size` bytes that holds no disk space (sparse), in a folder of its own. */
async function sparseFile(name: string, size: number) {
  const dir = await mkdtemp(join(tmpdir(), "velmora-upload-"));
  const path = join(dir, name);
  const handle = await openFile(path, "w");
  await handle.truncate(size);
  await handle.close();
  return { path, remove: () => rm(dir, { recursive: true, force: true }) };
}

describe("attachments from disk", () => {
  it("streams a large file with its progress shown, and refuses one over the server's limit without reading it", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Large files", [{ title: "Scans", body: "Below" }]);
    const { page } = await signedIn(staff.clinic.dana);
    await openNote(page, "Large files", "Scans");
    await page.locator(".editor-body .ProseMirror").click();
    // Every text the upload's line shows, however briefly.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { uploadLines: string[] }).uploadLines = seen;
      new MutationObserver(() => {
        const text = document.querySelector(".upload-status span")?.textContent;
        if (text && seen.at(-1) !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const large = await sparseFile("large.bin", 64 * 1024 * 1024);
    const huge = await sparseFile("huge.bin", 50 * 2 ** 30 + 1);
    try {
      await page.locator('.editor input[type="file"]').setInputFiles(large.path);
      await page.locator('.editor-body a[href*="/api/attachments/"]').waitFor();
      expect((await restApi.listNoteAttachments(c, ids[0]!)).map((attachment) => [attachment.filename, attachment.size_bytes])).toEqual([
        ["large.bin", 64 * 1024 * 1024],
      ]);
      const lines = await page.evaluate(() => (window as unknown as { uploadLines: string[] }).uploadLines);
      expect(lines[0]).toBe("Attaching “large.bin”… 0%");
      expect(lines.at(-1)).toBe("Attaching “large.bin”… 100%");
      await expect.poll(() => page.locator(".upload-status").count()).toBe(0);

      const posts: string[] = [];
      page.on("request", (request) => {
        if (request.method() === "POST" && request.url().includes("/attachments")) posts.push(request.url());
      });
      await page.locator('.editor input[type="file"]').setInputFiles(huge.path);
      await expect
        .poll(() => page.locator('.upload-status[role="alert"] span').textContent())
        .toBe("“huge.bin” could not be attached: the file is larger than the server takes (at most 50 GiB)");
      expect(posts).toEqual([]);
      expect(await restApi.listNoteAttachments(c, ids[0]!)).toHaveLength(1);
    } finally {
      await large.remove();
      await huge.remove();
    }
  });
});

describe("note links", () => {
  it("links to a chosen note and follows the link inside the page", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Linked", [{ title: "Alpha", body: "Start" }, { title: "Beta" }]);
    const other = await restApi.createNotebook(c, { name: "Elsewhere", is_shared: false });
    const gamma = (await restApi.createNote(c, { notebook_id: other.id, title: "Gamma", body: "", tags: [] })).id;
    const { page } = await signedIn(staff.clinic.dana);
    const popups: string[] = [];
    page.on("popup", (popup) => popups.push(popup.url()));
    await openNote(page, "Linked", "Alpha");
    await page.locator(".editor-body .ProseMirror").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" see ");
    await page.getByTitle("Link to another note").click();
    const picker = page.getByRole("dialog", { name: "Link to another note" });
    expect(await picker.locator(".picker-title").allTextContents()).not.toContain("Alpha");
    await picker.getByPlaceholder("Search by title or docket…").fill("bet");
    expect(await picker.locator(".picker-title").allTextContents()).toEqual(["Beta"]);
    await picker.getByText("Beta").click();
    await waitForSave(page);
    expect(await storedBody(c, ids[0]!)).toContain(`[[Beta|${ids[1]}]]`);
    const link = page.locator(`.editor-body a.note-link[data-note-id="${ids[1]}"][href="#"]`);
    const before = page.url();
    await link.click();
    await expect.poll(() => page.locator(".title-input").inputValue()).toBe("Beta");
    expect(page.url()).toBe(before);

    await restApi.updateNote(c, ids[1]!, { body: `Over there: [[Gamma|${gamma}]]` });
    // A second copy of the page would be opened with window.open, inside the click itself.
    await page.addInitScript(() => {
      const opened: string[] = [];
      (window as unknown as { __opened: string[] }).__opened = opened;
      const open = window.open.bind(window);
      window.open = (...args: Parameters<typeof window.open>) => {
        opened.push(String(args[0] ?? ""));
        return open(...args);
      };
    });
    await page.reload();
    await staff.clinic.dana.signIn(page);
    await openNote(page, "Linked", "Beta");
    await page.locator(`.editor-body a.note-link[data-note-id="${gamma}"]`).click();
    await expect.poll(() => page.locator(".title-input").inputValue()).toBe("Gamma");
    await page.locator(".editor-body .ProseMirror").waitFor();
    // The click has run to its end (Gamma came from the server after it); anything it opened was asked for by now.
    await requestsReported(page);
    expect(await page.evaluate(() => (window as unknown as { __opened: string[] }).__opened)).toEqual([]);
    expect(await page.locator(".title-input").inputValue()).toBe("Gamma");
    expect(popups).toEqual([]);
  });

  it("saves the old note's last word under its own id when a link switches notes at once", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Switch", [{ title: "Note B", body: "B stays" }]);
    const a = (await restApi.createNote(c, { notebook_id: (await restApi.getNote(c, ids[0]!)).notebook_id, title: "Note A", body: `Go to [[Note B|${ids[0]}]]`, tags: [] })).id;
    const { page } = await signedIn(staff.clinic.dana);
    const patches = recordPatches(page);
    await openNote(page, "Switch", "Note A");
    const doc = page.locator(".editor-body .ProseMirror");
    await doc.locator("p").click({ position: { x: 2, y: 8 } });
    await page.keyboard.press("Home");
    await page.keyboard.type("Quick ");
    await page.locator(`.editor-body a.note-link[data-note-id="${ids[0]}"]`).click({ delay: 0 });
    await expect.poll(() => page.locator(".title-input").inputValue()).toBe("Note B");
    await page.locator(".editor-body .ProseMirror").waitFor();
    // Leaving Note B sends at once any save it holds, so a word that went astray under its id shows now.
    await openNote(page, "Switch", "Note A");
    await requestsReported(page);
    expect(patches.map((patch) => patch.id)).toEqual([a]);
    expect(patches[0]!.body.body).toContain("Quick");
    expect(await storedBody(c, ids[0]!)).toBe("B stays");
  });
});

describe("the new note dialog", () => {
  it("creates a blank note in Inbox, and a template in one request", async () => {
    const { page } = await signedIn(staff.clinic.dora);
    const writes: string[] = [];
    page.on("request", (request) => {
      const path = new URL(request.url()).pathname;
      if (path.startsWith("/api/notes") && (request.method() === "POST" || request.method() === "PATCH")) writes.push(`${request.method()} ${request.postData()}`);
    });
    const create = async (item: string) => {
      await page.locator(".split-btn").hover();
      await page.getByRole("menuitem", { name: item }).click();
    };
    await create("+ New note");
    const dialog = page.getByRole("dialog", { name: "New note" });
    expect(await dialog.locator("select option:checked").textContent()).toBe("Inbox");
    await dialog.getByRole("button", { name: "Create blank" }).click();
    await expect.poll(() => page.locator(".title-input").inputValue()).toBe("Untitled");

    writes.length = 0;
    await create("+ New template");
    await page.getByRole("dialog", { name: "New template" }).getByRole("button", { name: "Create template" }).click();
    await expect.poll(() => page.locator(".title-input").inputValue()).toBe("Untitled template");
    await page.locator(".editor-body .ProseMirror").waitFor();
    expect(await page.locator(".sidebar .active, .sidebar [aria-current='true'], .sidebar .is-active").first().textContent()).toContain("Templates");
    // Leaving the new note for the blank one sends at once any save it holds.
    await openNote(page, "Inbox", "Untitled");
    await requestsReported(page);
    expect(writes).toHaveLength(1);
    expect(writes[0]).toMatch(/^POST .*"is_template":true/);
  });
});

describe("a press on the body pane outside the text", () => {
  it("under the last line puts the caret at the end, beside a line on that line; the keys typed next are saved there", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Pane press", [{ title: "Short", body: "First line\n\nLast line" }]);
    const { page } = await signedIn(staff.clinic.dana);
    await openNote(page, "Pane press", "Short");
    const pane = (await page.locator(".editor-body").boundingBox())!;
    const text = (await page.locator(".editor-body .ProseMirror").boundingBox())!;
    // The pane's empty lower part, far under the text's two lines.
    expect(pane.y + pane.height - 20).toBeGreaterThan(text.y + text.height + 100);
    await page.mouse.click(text.x + 20, pane.y + pane.height - 20);
    await page.keyboard.type(" typed", { delay: 15 });
    await expect.poll(() => storedBody(c, ids[0]!)).toBe("First line\n\nLast line typed");

    // The pane's left margin, level with the first line: the caret at that line's start.
    const first = (await page.locator(".editor-body .ProseMirror p").first().boundingBox())!;
    expect(text.x - pane.x).toBeGreaterThan(20);
    await page.mouse.click(pane.x + 10, first.y + first.height / 2);
    await page.keyboard.type("Seen: ", { delay: 15 });
    await expect.poll(() => storedBody(c, ids[0]!)).toBe("Seen: First line\n\nLast line typed");
  });
});

describe("failed saves", () => {
  it("says a refusal of access in the editor, and keeps ' • unsaved' for a refused blank title", async () => {
    const { notebook, ids, c } = await staff.notebookWith(staff.clinic.dana, "Shared read", [{ title: "Read only", body: "Look" }]);
    await restApi.grantNotebookAcl(c, notebook.id, staff.clinic.nora.id, "read");
    const nora = await signedIn(staff.clinic.nora);
    const refused: number[] = [];
    nora.page.on("response", (response) => {
      if (response.request().method() === "PATCH") refused.push(response.status());
    });
    await openNote(nora.page, "Shared read", "Read only");
    await nora.page.locator(".editor-body .ProseMirror").click();
    await nora.page.keyboard.type("mine");
    await expect.poll(() => refused).toEqual([403]);
    await expect.poll(() => saveStatus(nora.page)).toMatch(/ • Your changes could not be saved: .+; they are kept on this computer$/);
    expect(await nora.page.locator(".toast, [role=alert]").count()).toBe(0);
    expect(await storedBody(c, ids[0]!)).toBe("Look");

    const dana = await signedIn(staff.clinic.dana);
    const statuses: number[] = [];
    dana.page.on("response", (response) => {
      if (response.request().method() === "PATCH") statuses.push(response.status());
    });
    await openNote(dana.page, "Shared read", "Read only");
    await dana.page.locator(".title-input").fill("");
    await expect.poll(() => statuses).toEqual([400]);
    // The refusal has been taken in once the line no longer says it is saving.
    await expect.poll(() => saveStatus(dana.page)).not.toMatch(/saving/);
    await drawn(dana.page);
    expect(await saveStatus(dana.page)).toMatch(/ • unsaved$/);
  });
});

describe("the editor's actions", () => {
  it("exports the open note through 'Export…' as Markdown with its attachment", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Export", [{ title: "Leaving", body: "Discharge plan" }]);
    const added = await restApi.uploadAttachment(c, ids[0]!, new Blob([DOT_PNG], { type: "image/png" }), "dot.png");
    await restApi.updateNote(c, ids[0]!, { body: `Discharge plan\n\n![dot.png](att://${added.id})` });
    const { page, bridgeCalls } = await signedIn(staff.clinic.dana);
    await openNote(page, "Export", "Leaving");
    await page.getByRole("button", { name: "Export…" }).and(page.getByTitle("Export this note")).click();
    const dialog = page.getByRole("dialog", { name: 'Export "Leaving"' });
    await dialog.getByText("Markdown file (.md)", { exact: true }).click();
    await dialog.getByText("Choose location & export").click();
    await expect.poll(async () => (await bridgeCalls()).some((call) => call.cmd === "export_note_markdown"), { timeout: 15_000 }).toBe(true);
    const call = (await bridgeCalls()).find((message) => message.cmd === "export_note_markdown")!;
    const { note, dest } = call.args as { note: { title: string; body: string; attachments: { filename: string }[] }; dest: string };
    expect(dest).toBe("/tmp/velmora-test/export.md");
    expect(note.title).toBe("Leaving");
    expect(note.body).toContain("Discharge plan");
    expect(note.attachments.map((file) => file.filename)).toEqual(["dot.png"]);
  });
});
