// The sidebar and the note list end to end: the packed page against a real
// server, signed in as the clinic's staff.

import type { Page } from "playwright-core";
import { expect, it } from "vitest";

import { restApi } from "../src/services/rest/restApi";
import { useBrowser } from "./support/browser";
import { useClinicServer, type ClinicUser } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { requestsReported } from "./support/barriers";
import { savedConnection, serverGet } from "./support/session";
import { WELCOME_SHOWN, pickFromRowMenu } from "./support/workspacePage";

const { open } = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

// The editor parses a note body inertly; Chromium reports the handler it refused to keep.
const INLINE_HANDLER_REPORT = /Executing inline event handler|script-src-attr blocked inline/;

async function signedIn(user: ClinicUser, options: { storage?: Record<string, string>; expectedRefusals?: RegExp } = {}) {
  const opened = await open(`${pages.origin()}/`, {
    // The notifications card, answered: it sits over the sidebar's lower rows.
    storage: { ...savedConnection(staff.server.baseUrl), ...WELCOME_SHOWN, ...options.storage },
    expectedRefusals: options.expectedRefusals,
  });
  await opened.page.setViewportSize({ width: 1100, height: 700 });
  await user.signIn(opened.page);
  return opened;
}

const notebookRow = (page: Page, name: string) => page.locator(".notebook-item", { has: page.locator(".nb-name", { hasText: name }) });
const card = (page: Page, title: string) => page.locator(".note-card", { has: page.locator(".card-title", { hasText: title }) });
const heading = (page: Page) => page.locator(".notelist .header-title");
const titles = (page: Page) => page.locator(".notelist .card-title, .notelist .row-title").allTextContents();
const binButton = (page: Page) => page.locator(".notelist .header-actions button", { hasText: "🗑" });

it("creates a patient docket with its master, deletes notes and then the docket", async () => {
  const { page } = await signedIn(staff.clinic.dana);
  await page.getByRole("button", { name: "New docket" }).click();
  await page.getByPlaceholder("Docket name (Esc to cancel)").fill("SMITH, John");
  await page.getByPlaceholder("Docket name (Esc to cancel)").press("Enter");
  await notebookRow(page, "SMITH, John").waitFor();
  const dana = await staff.connection(staff.clinic.dana);
  const notebook = (await restApi.listNotebooks(dana)).find((notebook) => notebook.name === "SMITH, John")!;
  expect(notebook.master_note_id).not.toBeNull();
  const visits = [];
  for (const title of ["Visit one", "Visit two", "Visit three"]) visits.push((await restApi.createNote(dana, { notebook_id: notebook.id, title, body: "seen" })).id);

  await notebookRow(page, "SMITH, John").click();
  await expect.poll(() => heading(page).textContent()).toBe("SMITH, John");
  await expect.poll(() => page.locator(".notelist .header .count").textContent()).toBe("4");
  const pinned = page.locator(".pinned-master");
  expect(await pinned.textContent()).toContain("★");
  expect(await pinned.textContent()).toContain("Patient master");
  expect(await page.locator(".notelist .notebook-pill").count()).toBe(0);

  await page.getByRole("button", { name: "Select notes" }).click();
  await card(page, "Visit one").locator(".note-check").check();
  await card(page, "Visit three").click();
  await binButton(page).click();
  const dialog = page.getByRole("dialog", { name: "Delete 2 notes?" });
  await dialog.waitFor();
  expect(await dialog.textContent()).toContain("You're about to delete 2 notes. They will be removed from lists and search immediately.");
  const placement = await page.locator(".modal").evaluate((box) => {
    const rect = box.getBoundingClientRect();
    return { centre: rect.top + rect.height / 2, width: rect.width, innerHeight: window.innerHeight, innerWidth: window.innerWidth };
  });
  expect(Math.abs(placement.centre - placement.innerHeight * 0.56)).toBeLessThanOrEqual(1);
  expect(placement.width).toBeLessThanOrEqual(placement.innerWidth * 0.9);
  await dialog.getByRole("button", { name: "Delete" }).click();
  await expect.poll(() => page.locator(".toast").textContent()).toBe("Deleted 2 note(s)");
  for (const [index, deleted] of [[0, true], [1, false], [2, true]] as const) {
    expect((await restApi.getNote(dana, visits[index]!)).is_deleted).toBe(deleted);
  }

  await pickFromRowMenu(page, notebookRow(page, "SMITH, John"), "Delete");
  const confirm = page.getByRole("dialog", { name: "Delete docket?" });
  expect(await confirm.textContent()).toContain("and its 2 notes, including any attachments. This cannot be undone.");
  await confirm.getByRole("button", { name: "Delete docket" }).click();
  await expect.poll(() => page.locator(".toast").textContent()).toBe('Deleted docket "SMITH, John"');
  await expect.poll(() => heading(page).textContent()).toBe("All notes");
  const gone = await serverGet<unknown>(staff.server.baseUrl, `/api/notebooks/${notebook.id}`, dana.token ?? undefined);
  expect(gone).toEqual({ status: 404, body: { error: `not found: notebook ${notebook.id}`, code: "not_found" } });
});

it("keeps a rename that collides in its dialog and sends nothing for an unchanged or cancelled one", async () => {
  const dora = await staff.connection(staff.clinic.dora);
  await restApi.createNotebook(dora, { name: "Alpha Clinic" });
  await restApi.createNotebook(dora, { name: "Beta" });
  const { page } = await signedIn(staff.clinic.dora);
  const patches: string[] = [];
  page.on("request", (request) => {
    if (request.method() === "PATCH") patches.push(request.url());
  });

  await pickFromRowMenu(page, notebookRow(page, "Beta"), "Rename");
  const dialog = page.getByRole("dialog", { name: "Rename docket" });
  await dialog.getByRole("textbox").fill("alpha clinic");
  await dialog.getByRole("button", { name: "Save" }).click();
  await expect.poll(() => dialog.locator(".confirm-error").textContent()).toBe("⚠ conflict: another notebook is already named 'alpha clinic'");
  patches.length = 0;
  await dialog.getByRole("textbox").fill("  Beta  ");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });

  await notebookRow(page, "Beta").locator(".nb-name").dblclick();
  const field = page.getByRole("textbox", { name: "New name for Beta" });
  await field.fill("Gamma");
  await field.press("Escape");
  await notebookRow(page, "Beta").waitFor();
  await requestsReported(page);
  expect(patches).toEqual([]);
});

it("shows a search excerpt without the note's stored markup, as text, with the match marked", async () => {
  const dana = await staff.connection(staff.clinic.dana);
  const notebook = await restApi.createNotebook(dana, { name: "Chest clinic" });
  await restApi.createNote(dana, { notebook_id: notebook.id, title: "Chest film", body: '<img src=x onerror="window.__pwned=1"> pneumonia' });
  const { page } = await signedIn(staff.clinic.dana, { expectedRefusals: INLINE_HANDLER_REPORT });
  await page.getByPlaceholder("Search notes…").fill("pneumonia");
  await expect.poll(() => heading(page).textContent()).toBe('Search: "pneumonia"');
  const snippet = card(page, "Chest film").locator(".card-snippet");
  // The stored tag is taken out of the excerpt; nothing of it is ever drawn as markup.
  // The card shows the start of its body until the search answers, so the wait is for the marked excerpt.
  await expect.poll(() => snippet.locator("mark").allTextContents()).toEqual(["pneumonia"]);
  expect(await snippet.textContent()).toContain("pneumonia");
  expect(await snippet.textContent()).not.toContain("onerror");
  expect(await page.locator(".notelist img").count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
});

it("deletes only the chosen notes still shown after a search hid one", async () => {
  const dana = await staff.connection(staff.clinic.dana);
  const notebook = await restApi.createNotebook(dana, { name: "Fracture clinic" });
  const ankle = await restApi.createNote(dana, { notebook_id: notebook.id, title: "Ankle sprain", body: "ankle" });
  const wrist = await restApi.createNote(dana, { notebook_id: notebook.id, title: "Wrist fracture", body: "wrist" });
  const { page } = await signedIn(staff.clinic.dana);
  await card(page, "Wrist fracture").waitFor();
  await page.getByRole("button", { name: "Select notes" }).click();
  await card(page, "Ankle sprain").locator(".note-check").check();
  await card(page, "Wrist fracture").locator(".note-check").check();
  await expect.poll(() => binButton(page).textContent()).toBe("🗑 2");
  await page.getByPlaceholder("Search notes…").fill("ankle");
  await expect.poll(() => titles(page)).toEqual(["Ankle sprain"]);
  expect(await binButton(page).textContent()).toBe("🗑 1");
  await binButton(page).click();
  await page.getByRole("dialog", { name: "Delete 1 note?" }).getByRole("button", { name: "Delete" }).click();
  await expect.poll(() => page.locator(".toast").textContent()).toBe("Deleted 1 note(s)");
  expect((await restApi.getNote(dana, ankle.id)).is_deleted).toBe(true);
  expect((await restApi.getNote(dana, wrist.id)).is_deleted).toBe(false);
});

it("tells a nurse in an alert why the docket was not created and closes the form", async () => {
  const { page } = await signedIn(staff.clinic.nora);
  const alerts: string[] = [];
  page.on("dialog", (dialog) => {
    alerts.push(`${dialog.type()}: ${dialog.message()}`);
    void dialog.accept();
  });
  await page.getByRole("button", { name: "New docket" }).click();
  await page.getByPlaceholder("Docket name (Esc to cancel)").fill("Ward notes");
  await page.getByRole("button", { name: "Create docket" }).click();
  await expect.poll(() => alerts).toEqual(["alert: Could not create docket: forbidden: only admins and doctors can create notebooks"]);
  // The form closes once the alert is answered, a moment after it shows.
  await expect.poll(() => page.getByPlaceholder("Docket name (Esc to cancel)").count()).toBe(0);
});

it("keeps a menu opened at the bottom edge inside the window, and a scroll of the list closes a note menu", async () => {
  const admin = await staff.connection(staff.clinic.admin);
  let last = 0;
  for (let n = 1; n <= 30; n++) last = (await restApi.createNotebook(admin, { name: `Ward ${String(n).padStart(2, "0")}` })).id;
  for (let n = 1; n <= 30; n++) await restApi.createNote(admin, { notebook_id: last, title: `Round ${n}`, body: "round" });
  const { page } = await signedIn(staff.clinic.admin);
  const row = notebookRow(page, "Ward 30");
  await row.scrollIntoViewIfNeeded();
  await page.locator(".sidebar").evaluate((sidebar) => (sidebar.scrollTop = sidebar.scrollHeight));
  const box = (await row.boundingBox())!;
  const innerHeight = await page.evaluate(() => window.innerHeight);
  expect(box.y + box.height).toBeGreaterThan(innerHeight - 40);
  await page.mouse.click(box.x + 40, box.y + box.height - 3, { button: "right" });
  const menu = page.locator(".context-menu");
  const placed = (await menu.boundingBox())!;
  expect(placed.y + placed.height).toBeCloseTo(innerHeight - 8, 0);
  expect(placed.y).toBeGreaterThanOrEqual(8);
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });

  await row.click();
  await card(page, "Round 30").hover();
  await card(page, "Round 30").getByRole("button", { name: "Actions for Round 30" }).click();
  await menu.waitFor();
  expect(await page.locator(".notelist").evaluate((list) => list.scrollHeight > list.clientHeight)).toBe(true);
  await page.mouse.wheel(0, 300);
  await menu.waitFor({ state: "detached" });
});

/** The colour of the pixel at (x, y) of a PNG, read in a blank page of the same browser. */
async function pixelOf(page: Page, png: Buffer, x: number, y: number): Promise<number[]> {
  const blank = await page.context().newPage();
  try {
    return await blank.evaluate(
      async ({ data, x, y }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext("2d")!;
        context.drawImage(image, 0, 0);
        return [...context.getImageData(x, y, 1, 1).data.slice(0, 3)];
      },
      { data: png.toString("base64"), x, y },
    );
  } finally {
    await blank.close();
  }
}

it("draws the keyboard's focus ring on the open note's card apart from the card's open mark", async () => {
  await staff.notebookWith(staff.clinic.dana, "Ring", [{ title: "Ring note", body: "seen" }]);
  const { page } = await signedIn(staff.clinic.dana);
  await notebookRow(page, "Ring").click();
  await expect.poll(() => page.locator(".title-input").inputValue()).toBe("Ring note");
  await expect.poll(() => card(page, "Ring note").getAttribute("class")).toContain("active");
  // The card's own ⋯, then back to the card by Shift+Tab: the focus as the keyboard moves it.
  await card(page, "Ring note").locator(".card-more").focus();
  await page.keyboard.press("Shift+Tab");
  expect(await page.evaluate(() => document.activeElement?.classList.contains("note-card"))).toBe(true);
  const shot = await card(page, "Ring note").screenshot({ animations: "disabled" });
  const box = (await card(page, "Ring note").boundingBox())!;
  const middle = Math.round(box.height / 2);
  const accent = [0x0e, 0x7c, 0x7b];
  const near = (pixel: number[], colour: number[]) => pixel.every((value, index) => Math.abs(value - colour[index]!) <= 40);
  // The card's accent border, then a gap of the card's own colour, then the ring.
  expect(near(await pixelOf(page, shot, 0, middle), accent)).toBe(true);
  expect(near(await pixelOf(page, shot, 2, middle), accent)).toBe(false);
  expect(near(await pixelOf(page, shot, 4, middle), accent)).toBe(true);
});

it("remembers the collapsed dockets and the list view across a reload", async () => {
  const { page } = await signedIn(staff.clinic.dana);
  await page.getByRole("button", { name: "Collapse dockets" }).click();
  await page.getByRole("button", { name: "List view" }).click();
  await page.reload();
  await staff.clinic.dana.signIn(page);
  await page.getByRole("button", { name: "Expand dockets" }).waitFor();
  expect(await page.locator(".notebook-item").count()).toBe(0);
  expect(await page.getByRole("button", { name: "List view" }).getAttribute("class")).toBe("active");
  const stored = await page.evaluate(() => [localStorage.getItem("velmora.sidebar.collapsed"), localStorage.getItem("velmora.viewMode")]);
  expect(JSON.parse(stored[0]!)).toMatchObject({ notebooks: true });
  expect(stored[1]).toBe("list");
});

it("lists only the notes carrying the chosen tag, and searches within it", async () => {
  const dora = await staff.connection(staff.clinic.dora);
  const ortho = await restApi.createNotebook(dora, { name: "Ortho docket" });
  const sports = await restApi.createNotebook(dora, { name: "Sports docket" });
  await restApi.createNote(dora, { notebook_id: ortho.id, title: "Knee left", body: "left knee effusion", tags: ["knee"] });
  await restApi.createNote(dora, { notebook_id: sports.id, title: "Knee right", body: "right knee sprain", tags: ["knee"] });
  await restApi.createNote(dora, { notebook_id: ortho.id, title: "Shoulder left", body: "left shoulder" });
  const tag = (await restApi.listTags(dora)).find((line) => line.name === "knee")!;

  const { page } = await signedIn(staff.clinic.dora);
  const requests: string[] = [];
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.pathname === "/api/notes/recent" || url.pathname === "/api/search") requests.push(`${url.pathname}${url.search}`);
  });
  await page.locator(".tag-item", { hasText: "knee" }).click();
  await expect.poll(() => heading(page).textContent()).toBe("#knee");
  await expect.poll(async () => (await titles(page)).sort()).toEqual(["Knee left", "Knee right"]);
  expect(requests).toContain(`/api/notes/recent?limit=50&tag=${tag.id}`);

  await page.getByPlaceholder("Search notes…").fill("left");
  await expect.poll(() => titles(page)).toEqual(["Knee left"]);
  expect(requests.filter((request) => request.startsWith("/api/search")).at(-1)).toBe(`/api/search?q=left&limit=100&offset=0&tag=${tag.id}`);
});
