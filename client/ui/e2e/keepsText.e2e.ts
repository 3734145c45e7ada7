// The clinician's text is changed by the user's own edits alone, end to end
// in Chromium against a real server: keys meant for the search never reach
// the open note, a kept draft is never put over a colleague's later save,
// and a tick or a typed line changes only itself in the stored body. Cards
// show the start of every note's body.

import { describe, expect, it } from "vitest";
import type { Page, Request } from "playwright-core";

import { restApi } from "../src/services/rest/restApi";
import { useBrowser } from "./support/browser";
import { useClinicServer, type ClinicUser } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { openNote, openWorkspace, saveStatus } from "./support/workspacePage";

const browser = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

const signedIn = (user: ClinicUser) => openWorkspace(browser, pages.origin(), staff.server.baseUrl, user);

/** Every request the page sends that would change a note. */
function recordNoteWrites(page: Page): string[] {
  const writes: string[] = [];
  page.on("request", (request: Request) => {
    if (request.method() !== "GET" && new URL(request.url()).pathname.startsWith("/api/notes")) writes.push(`${request.method()} ${new URL(request.url()).pathname}`);
  });
  return writes;
}

async function noteChanges(noteId: string): Promise<number> {
  const admin = await staff.connection(staff.clinic.admin);
  const page = await restApi.listAudit(admin, { action: "note.update", limit: 500 });
  return page.entries.filter((entry) => entry.note_id === noteId).length;
}

const searchBox = (page: Page) => page.getByRole("searchbox", { name: "Search notes…" });

describe("keys meant for the search", () => {
  it("typed into the search, cleared and typed on: the open note is unchanged, no request, no audit row", async () => {
    const body = "Thyroid review.\n\nTSH 8.1 — hypothyroidism suspected";
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Thyroid", [{ title: "Thyroid visit", body }]);
    const { page } = await signedIn(staff.clinic.dana);
    await openNote(page, "Thyroid", "Thyroid visit");
    const writes = recordNoteWrites(page);

    await searchBox(page).click();
    await page.keyboard.type("hypothyroidism", { delay: 15 });
    await page.locator(".notelist").getByText('Search: "hypothyroidism"').waitFor();
    await page.locator(".note-card, .note-row").filter({ hasText: "Thyroid visit" }).first().waitFor();
    await page.keyboard.press("ControlOrMeta+A");
    await page.keyboard.press("Backspace");
    // The workspace is back on the note; the keys still go to the search box.
    await page.locator(".notelist").getByText('Search: "hypothyroidism"').waitFor({ state: "detached" });
    await expect.poll(() => page.locator(".title-input").inputValue()).toBe("Thyroid visit");
    await page.keyboard.type("levo", { delay: 15 });
    await expect.poll(() => searchBox(page).inputValue()).toBe("levo");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search notes…");

    // Nothing reached the editor: no unsaved mark. Then the note is left (the
    // search for "levo" lists nothing and the note closes), which would send
    // any pending save at once.
    expect(await page.locator(".editor-body .ProseMirror").textContent()).not.toContain("levo");
    expect(await saveStatus(page)).not.toMatch(/unsaved|saving/);
    await page.locator(".notelist").getByText('Search: "levo"').waitFor();
    await page.locator(".editor-body .ProseMirror").waitFor({ state: "detached" });
    expect(writes).toEqual([]);
    expect((await restApi.getNote(c, ids[0]!)).body).toBe(body);
    expect(await noteChanges(ids[0]!)).toBe(0);
  });

  it("a click into the search box holding text selects it, so the next word replaces it", async () => {
    await staff.notebookWith(staff.clinic.dana, "Search again", [{ title: "Anaemia", body: "ferritin low" }]);
    const { page } = await signedIn(staff.clinic.dana);
    await searchBox(page).click();
    await page.keyboard.type("ferritin");
    await page.locator(".note-card, .note-row").filter({ hasText: "Anaemia" }).first().click();
    await searchBox(page).click();
    await page.keyboard.type("iron");
    expect(await searchBox(page).inputValue()).toBe("iron");
  });
});

describe("a draft against a newer version", () => {
  it("kept while the server was away, restored after a colleague saved: a conflicting copy, their text whole", async () => {
    const { notebook, ids, c } = await staff.notebookWith(staff.clinic.dana, "Restore", [{ title: "Shared summary", body: "Second." }]);
    await restApi.grantNotebookAcl(c, notebook.id, staff.clinic.dora.id, "write");
    const { page, context } = await signedIn(staff.clinic.dana);
    await openNote(page, "Restore", "Shared summary");
    await context.setOffline(true);
    await page.locator(".editor-body .ProseMirror").click();
    await page.keyboard.press("ControlOrMeta+End");
    await page.keyboard.type("\nDoctor words typed while the server was down.", { delay: 10 });
    await expect.poll(() => saveStatus(page), { timeout: 10_000 }).toMatch(/kept on this computer$/);
    await page.goto("about:blank");
    await context.setOffline(false);

    const dora = await staff.connection(staff.clinic.dora);
    const theirs = "Second.\n\nColleague's paragraph added later.";
    await restApi.updateNote(dora, ids[0]!, { title: "Shared summary", body: theirs, tags: [] });

    const next = await context.newPage();
    await next.setViewportSize({ width: 1280, height: 800 });
    await next.goto(`${pages.origin()}/`);
    const signInShown = await next
      .getByLabel(/e-?mail/i)
      .first()
      .waitFor({ timeout: 5_000 })
      .then(() => true, () => false);
    if (signInShown) await staff.clinic.dana.signIn(next);
    await openNote(next, "Restore", "Shared summary");
    const offer = next.locator(".editor-draft-offer");
    await offer.waitFor();
    expect(await offer.textContent()).toMatch(/^This note was changed by Dora Doctor at .+ after your unsaved changes from .+\.Restore them as a conflicting copyDiscard$/);
    expect(await next.getByText(/^Restore unsaved changes from /).count()).toBe(0);
    await next.getByRole("button", { name: "Restore them as a conflicting copy" }).click();
    await next.locator(".toast").filter({ hasText: "conflicting copy" }).waitFor();

    expect((await restApi.getNote(c, ids[0]!)).body).toBe(theirs);
    expect(await next.locator(".editor-body .ProseMirror").textContent()).toContain("Colleague's paragraph added later.");
    const listed = (await restApi.listNotesInNotebook(c, notebook.id)).notes;
    const copy = listed.find((note) => note.title.startsWith("Shared summary (conflicting copy "));
    expect((await restApi.getNote(c, copy!.id)).body).toBe("Second.\n\nDoctor words typed while the server was down.");
  });
});

describe("a running client's retry after an outage", () => {
  it("server stopped, a line typed, a colleague's save after the restart: the retry writes nothing over it, and the text is kept", async () => {
    const { notebook, ids, c } = await staff.notebookWith(staff.clinic.dana, "Retry", [{ title: "Ward summary", body: "Second." }, { title: "Other patient" }]);
    await restApi.grantNotebookAcl(c, notebook.id, staff.clinic.dora.id, "write");
    const dora = await staff.connection(staff.clinic.dora);
    const { page } = await signedIn(staff.clinic.dana);
    await openNote(page, "Retry", "Ward summary");
    const saves: number[] = [];
    page.on("response", (response) => {
      if (response.request().method() === "PATCH" && new URL(response.url()).pathname === `/api/notes/${ids[0]}`) saves.push(response.status());
    });

    await staff.server.pause();
    try {
      await page.locator(".editor-body .ProseMirror").click();
      await page.keyboard.press("ControlOrMeta+End");
      await page.keyboard.type("\nDoctor words typed while the server was down.", { delay: 10 });
      await expect.poll(() => saveStatus(page), { timeout: 10_000 }).toMatch(/Offline — changes kept on this computer$/);
    } finally {
      await staff.server.resume();
    }
    const theirs = "Second.\n\nColleague's paragraph added after the restart.";
    await restApi.updateNote(dora, ids[0]!, { title: "Ward summary", body: theirs, tags: [] });

    // The client finds the server again on its own and says who changed the note.
    const banner = page.locator(".editor-conflict-banner");
    await banner.waitFor({ timeout: 30_000 });
    expect(await banner.textContent()).toMatch(/^Dora Doctor updated this note .+\. Saving now will overwrite their changes\./);
    expect((await restApi.getNote(c, ids[0]!)).body).toBe(theirs);
    expect(saves.filter((status) => status === 200)).toEqual([]);

    // Left unsettled, the typed line becomes a conflicting copy beside the note.
    await page.locator(".note-card, .note-row").filter({ hasText: "Other patient" }).first().click();
    await page.locator(".toast").filter({ hasText: "conflicting copy" }).waitFor();
    expect((await restApi.getNote(c, ids[0]!)).body).toBe(theirs);
    const listed = (await restApi.listNotesInNotebook(c, notebook.id)).notes;
    const copy = listed.find((note) => note.title.startsWith("Ward summary (conflicting copy "));
    expect((await restApi.getNote(c, copy!.id)).body).toBe("Second.\n\nDoctor words typed while the server was down.");
  });
});

describe("a tick or a typed line changes only itself", () => {
  it.each([
    { name: "ticking one box", body: "- [ ] Fridge temperature logged\n- [x] Restock gloves", act: "tick", saved: "- [x] Fridge temperature logged\n- [x] Restock gloves" },
    { name: "typing a line below an imported checklist", body: "- [x] A\n- [ ] B", act: "line", saved: "- [x] A\n- [ ] B\n\nSeen again" },
  ])("$name", async ({ body, act, saved }) => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, `Shapes ${act}`, [{ title: `Checklist ${act}`, body }]);
    const { page } = await signedIn(staff.clinic.dana);
    await openNote(page, `Shapes ${act}`, `Checklist ${act}`);
    if (act === "tick") {
      await page.locator('.editor-body .ProseMirror ul[data-type="taskList"] > li').first().locator("input[type=checkbox]").check();
    } else {
      await page.locator(".editor-body .ProseMirror").click();
      await page.keyboard.press("ControlOrMeta+End");
      // Out of the list: a new item, then Enter on it leaves the list.
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      await page.keyboard.type("Seen again", { delay: 10 });
    }
    await expect.poll(async () => (await restApi.getNote(c, ids[0]!)).body, { timeout: 10_000 }).toBe(saved);
  });
});

describe("note cards", () => {
  it("show the start of the body for notes made through the API", async () => {
    await staff.notebookWith(staff.clinic.dana, "Previews", [
      { title: "With checklist", body: "- [x] Bloods\n- [ ] ECG" },
      { title: "With words", body: "Seen today. **BP** 150/95" },
      { title: "Empty" },
    ]);
    const { page } = await signedIn(staff.clinic.dana);
    await page.locator(".sidebar").getByText("Previews", { exact: true }).click();
    const snippetOf = (title: string) =>
      page.locator(".note-card, .note-row").filter({ hasText: title }).first().locator(".card-snippet, .row-snippet").textContent();
    await expect.poll(() => snippetOf("With checklist")).toBe("☑ Bloods ☐ ECG");
    expect(await snippetOf("With words")).toBe("Seen today. BP 150/95");
    expect(await snippetOf("Empty")).toBe("—");
  });
});
