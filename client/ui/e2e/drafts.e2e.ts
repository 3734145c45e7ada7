// Loss scenarios end to end: the packed page against a real server. Opening
// notes writes nothing; a conflict left unsettled, an outage, a closed page
// and a revoked share each leave the user's text on the server or on this
// computer (a draft offered back on the next opening).

import { describe, expect, it } from "vitest";
import type { BrowserContext, Page, Request } from "playwright-core";

import { restApi } from "../src/services/rest/restApi";
import { useBrowser } from "./support/browser";
import { useClinicServer, type ClinicUser } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { openNote, openWorkspace, saveStatus } from "./support/workspacePage";

const browser = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

function recordWrites(page: Page): string[] {
  const writes: string[] = [];
  page.on("request", (request: Request) => {
    if (["PATCH", "POST", "PUT", "DELETE"].includes(request.method()) && new URL(request.url()).pathname.startsWith("/api/notes")) {
      writes.push(`${request.method()} ${new URL(request.url()).pathname}`);
    }
  });
  return writes;
}

const signedIn = (user: ClinicUser) => openWorkspace(browser, pages.origin(), staff.server.baseUrl, user, { askNotifications: true });

/** The drafts the page keeps, by note id. */
async function keptDrafts(page: Page): Promise<Record<string, { body_md: string }>> {
  return page.evaluate(() => {
    const drafts: Record<string, { body_md: string }> = {};
    for (let index = 0; index < localStorage.length; index += 1) {
      const key = localStorage.key(index)!;
      if (key.startsWith("velmora.draft.v1|")) drafts[key.split("|").at(-1)!] = JSON.parse(localStorage.getItem(key)!);
    }
    return drafts;
  });
}

async function typeAtEnd(page: Page, text: string) {
  await page.locator(".editor-body .ProseMirror").click();
  await page.keyboard.press("ControlOrMeta+End");
  await page.keyboard.type(text, { delay: 20 });
}

/** A second page of the same profile, as the next start of the client. */
async function reopened(context: BrowserContext, user: ClinicUser): Promise<Page> {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${pages.origin()}/`);
  const signInShown = await page
    .getByLabel(/e-?mail/i)
    .first()
    .waitFor({ timeout: 5_000 })
    .then(() => true, () => false);
  if (signInShown) await user.signIn(page);
  return page;
}

const BODIES_ENDING_IN = [
  "Intro\n\n- alpha\n- beta",
  "Intro\n\n## Plan",
  "| a | b |\n| --- | --- |\n| 1 | 2 |",
  "- [ ] call lab\n- [x] book scan",
  "```\nx = 1\n```",
  "Scan:\n\n![scan](att://999)",
  "> said so",
  '<table style="width: 200px"><colgroup><col></colgroup><tbody><tr><td><p>x</p></td></tr></tbody></table>',
];

describe("opening writes nothing", () => {
  it("clicking through twenty notes ending in lists, headings, tables, checklists, code and images sends no write", async () => {
    const notes = Array.from({ length: 20 }, (_, index) => ({ title: `Open ${index}`, body: BODIES_ENDING_IN[index % BODIES_ENDING_IN.length] }));
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Twenty", notes);
    const before = await Promise.all(ids.map(async (id) => (await restApi.getNote(c, id)).updated_at));
    const { page } = await signedIn(staff.clinic.dana);
    const writes = recordWrites(page);
    const errors: string[] = [];
    page.on("console", (message) => {
      if (/mismatched transaction/i.test(message.text())) errors.push(message.text());
    });
    await page.locator(".sidebar").getByText("Twenty", { exact: true }).click();
    for (const note of [...notes, notes[0]!]) {
      await page.locator(".notelist").getByText(note.title, { exact: true }).first().click();
      await expect.poll(() => page.locator(".title-input").inputValue()).toBe(note.title);
      // Into the body as a reader would, away from a table's column edges (a press there starts a resize).
      await page.locator(".editor-body .ProseMirror").click({ position: { x: 3, y: 3 } });
    }
    await expect.poll(() => saveStatus(page)).not.toMatch(/saving|unsaved/);
    const changed = (await Promise.all(ids.map(async (id, index) => ((await restApi.getNote(c, id)).body !== notes[index]!.body ? `${index}: ${(await restApi.getNote(c, id)).body}` : null)))).filter(Boolean);
    expect({ writes, changed }).toEqual({ writes: [], changed: [] });
    expect(errors).toEqual([]);
    const after = await Promise.all(ids.map(async (id) => (await restApi.getNote(c, id)).updated_at));
    expect(after).toEqual(before);
  });
});

describe("a draft is never lost", () => {
  it("a conflict left unsettled: the user's text becomes a conflicting copy beside the note, theirs stays", async () => {
    const { notebook, ids, c } = await staff.notebookWith(staff.clinic.dana, "Clash", [{ title: "Shared plan", body: "Start" }, { title: "Elsewhere" }]);
    await restApi.grantNotebookAcl(c, notebook.id, staff.clinic.dora.id, "write");
    const { page } = await signedIn(staff.clinic.dana);
    await openNote(page, "Clash", "Shared plan");
    // Dana's first save never arrives, so her edit is still unsaved when Dora's change is announced.
    await page.route(/\/api\/notes\/[0-9a-f-]+$/, (route) => (route.request().method() === "PATCH" ? route.abort("failed") : route.continue()));
    await typeAtEnd(page, " mine");
    await expect.poll(() => saveStatus(page), { timeout: 10_000 }).toMatch(/kept on this computer$/);
    await page.unroute(/\/api\/notes\/[0-9a-f-]+$/);
    const dora = await staff.connection(staff.clinic.dora);
    await restApi.updateNote(dora, ids[0]!, { title: "Shared plan", body: "Theirs", tags: [] });
    await page.locator(".editor-conflict-banner").waitFor();
    await typeAtEnd(page, " and more");
    await expect(page.locator(".editor-conflict-banner").isVisible()).resolves.toBe(true);
    await page.locator(".note-card, .note-row").filter({ hasText: "Elsewhere" }).first().click();
    await page.locator(".toast").filter({ hasText: "conflicting copy" }).waitFor();
    const listed = (await restApi.listNotesInNotebook(c, notebook.id)).notes;
    const copy = listed.find((note) => / \(conflicting copy \d{4}-\d{2}-\d{2} \d{2}:\d{2}\)$/.test(note.title));
    expect(copy?.title.startsWith("Shared plan (conflicting copy ")).toBe(true);
    expect((await restApi.getNote(c, copy!.id)).body).toMatch(/mine and more/);
    expect((await restApi.getNote(c, ids[0]!)).body).toBe("Theirs");
    // The toast comes as soon as the copy is made; the draft goes once the lists have been reloaded after it.
    await expect.poll(() => keptDrafts(page)).toEqual({});
  });

  it("an outage: the editor and the top bar say so, the text is kept, and it goes out when the server answers again", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Outage", [{ title: "Offline note", body: "Start" }]);
    const { page, context } = await signedIn(staff.clinic.dana);
    await openNote(page, "Outage", "Offline note");
    await context.setOffline(true);
    await typeAtEnd(page, " offline words");
    await expect.poll(() => saveStatus(page), { timeout: 10_000 }).toMatch(/Offline — changes kept on this computer$/);
    await page.locator(".topbar-offline").waitFor();
    expect((await keptDrafts(page))[ids[0]!]?.body_md).toBe("Start offline words");
    await context.setOffline(false);
    // No keystroke: the realtime connection coming back is the signal.
    await expect.poll(async () => (await restApi.getNote(c, ids[0]!)).body, { timeout: 20_000 }).toBe("Start offline words");
    await expect.poll(() => keptDrafts(page)).toEqual({});
    await expect.poll(() => page.locator(".topbar-offline").count()).toBe(0);
  });

  it("server down, then the page closed at once: the next opening offers the kept text back", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Closed", [{ title: "Closed note", body: "Start" }]);
    const { page, context } = await signedIn(staff.clinic.dana);
    await openNote(page, "Closed", "Closed note");
    await context.setOffline(true);
    await typeAtEnd(page, " typed then closed");
    // Every key has reached the editor; its save is still waiting, so only the page's going away can keep the text.
    await expect.poll(() => page.locator(".editor-body .ProseMirror").textContent()).toBe("Start typed then closed");
    // The page goes away (its pagehide runs), and the profile opens the app again.
    await page.goto("about:blank");
    await context.setOffline(false);
    const next = await reopened(context, staff.clinic.dana);
    await openNote(next, "Closed", "Closed note");
    const offer = next.getByText(/^Restore unsaved changes from /);
    await offer.waitFor();
    await offer.click();
    await expect.poll(async () => (await restApi.getNote(c, ids[0]!)).body, { timeout: 10_000 }).toBe("Start typed then closed");
  });

  it("a share revoked while typing: the refusal is said in the editor and the text stays on this computer", async () => {
    const { ids, c } = await staff.notebookWith(staff.clinic.dana, "Revoked", [{ title: "Lent note", body: "Start" }]);
    await restApi.grantNoteAcl(c, ids[0]!, staff.clinic.nora.id, "write");
    const { page } = await signedIn(staff.clinic.nora);
    await page.locator(".note-card, .note-row").filter({ hasText: "Lent note" }).first().click();
    await page.locator(".editor-body .ProseMirror").waitFor();
    await typeAtEnd(page, " first");
    await expect.poll(async () => (await restApi.getNote(c, ids[0]!)).body, { timeout: 10_000 }).toBe("Start first");
    await restApi.revokeNoteAcl(c, ids[0]!, staff.clinic.nora.id);
    await typeAtEnd(page, " second");
    await expect.poll(() => saveStatus(page), { timeout: 10_000 }).toMatch(/Your changes could not be saved: .+; they are kept on this computer$/);
    expect((await keptDrafts(page))[ids[0]!]?.body_md).toBe("Start first second");
    expect((await restApi.getNote(c, ids[0]!)).body).toBe("Start first");
  });
});
