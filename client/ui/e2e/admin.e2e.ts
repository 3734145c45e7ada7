import { readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { expect, it } from "vitest";
import type { Page, Request } from "playwright-core";

import { useBrowser } from "./support/browser";
import { drawn } from "./support/barriers";
import { BROKEN_EXPORT } from "./support/enexFixture";
import { usePageServer } from "./support/probePage";
import { defaultAdmin, startServer } from "./support/server";
import { useServer } from "./support/testServer";
import { savedConnection, serverGet, serverPost, serverToken, signInOnPage } from "./support/session";

const { open } = useBrowser();
const pages = usePageServer();
const started = useServer();

async function openConsole(baseUrl: string, tab?: string): Promise<Page> {
  const { page } = await open(`${pages.origin()}/`, { storage: savedConnection(baseUrl, defaultAdmin.email) });
  await signInOnPage(page);
  await page.getByRole("button", { name: "Admin", exact: true }).click();
  await page.locator(".admin-overlay").waitFor();
  if (tab) await page.locator(".admin-overlay__tab", { hasText: tab }).click();
  return page;
}

function rowOf(page: Page, email: string) {
  return page.locator(".admin-tab__table tr", { hasText: email });
}

it("adds a doctor, edits only the role, saves an unchanged form without a request, deactivates and reactivates", async () => {
  const page = await openConsole(started.server.baseUrl);
  const patches: string[] = [];
  page.on("request", (request: Request) => {
    if (request.method() === "PATCH") patches.push(request.postData() ?? "");
  });
  page.on("dialog", (dialog) => void dialog.accept());

  await page.getByRole("button", { name: "Add user…" }).click();
  const add = page.getByRole("dialog", { name: "Add user" });
  await add.getByLabel("Email").fill("doc@clinic.test");
  await add.getByLabel("Display name").fill("Dr Doe");
  expect(await add.getByLabel("Role").inputValue()).toBe("doctor");
  await add.getByLabel("Initial password").fill("doctor-pass-1");
  await add.getByRole("button", { name: "Create user" }).click();
  const row = rowOf(page, "doc@clinic.test");
  await row.waitFor();
  expect(await row.locator("td").allTextContents()).toEqual(["doc@clinic.test", "Dr Doe", "Doctor", "yes", "never", "Edit…Deactivate"]);

  await row.getByRole("button", { name: "Edit…" }).click();
  const edit = page.getByRole("dialog", { name: "Edit user · doc@clinic.test" });
  await edit.getByLabel("Role").selectOption("nurse");
  await edit.getByRole("button", { name: "Save changes" }).click();
  await row.locator("td", { hasText: "Nurse" }).waitFor();
  expect(patches).toEqual(['{"role":"nurse"}']);

  await row.getByRole("button", { name: "Edit…" }).click();
  await edit.getByRole("button", { name: "Save changes" }).click();
  await edit.waitFor({ state: "detached" });
  expect(patches).toHaveLength(1);

  // The administrator's own row cannot be deactivated.
  const own = rowOf(page, defaultAdmin.email).getByRole("button", { name: "Deactivate" });
  expect(await own.isDisabled()).toBe(true);
  expect(await own.getAttribute("title")).toBe("You can't deactivate your own account");

  await row.getByRole("button", { name: "Deactivate" }).click();
  await row.locator("td:nth-child(4)", { hasText: "no" }).waitFor();
  await row.getByRole("button", { name: "Reactivate" }).click();
  await row.locator("td:nth-child(4)", { hasText: "yes" }).waitFor();
  expect(patches.at(-1)).toBe('{"active":true}');
});

it("shows only the newest audit load's reply while the filter is typed", async () => {
  const page = await openConsole(started.server.baseUrl, "Audit log");
  const asked: string[] = [];
  let release!: () => void;
  const heldBack = new Promise<void>((resolve) => (release = resolve));
  let heldDone!: () => void;
  const heldAnswered = new Promise<void>((resolve) => (heldDone = resolve));
  await page.route("**/api/admin/audit**", async (route) => {
    const url = new URL(route.request().url());
    asked.push(url.search);
    if (url.searchParams.get("action") === "logi") {
      await heldBack;
      await route.continue();
      heldDone();
      return;
    }
    await route.continue();
  });
  const filter = page.getByPlaceholder("Filter by action (e.g. login, note.create)");
  await filter.pressSequentially("login");
  const actions = page.locator(".admin-tab__table--audit tbody td:nth-child(3)");
  await actions.first().waitFor();
  const heldFinished = page.waitForEvent("requestfinished", {
    predicate: (request) => new URL(request.url()).searchParams.get("action") === "logi",
    timeout: 10_000,
  });
  release();
  await heldAnswered;
  // The stale reply has reached the page in full and the page has drawn what it made of it.
  await heldFinished;
  await drawn(page);
  const shown = await actions.allTextContents();
  expect(shown.length).toBeGreaterThan(0);
  expect(new Set(shown)).toEqual(new Set(["login"]));
  expect(asked.at(-1)).toBe("?limit=300&action=login");

  await filter.fill("note.cre");
  await page.locator(".admin-tab__table--audit td", { hasText: "No entries." }).waitFor();
  await filter.fill("");
  await expect.poll(() => asked.at(-1), { timeout: 10_000 }).toBe("?limit=300");
});

it("downloads an encrypted backup under the client's name and restores it onto a fresh server", async () => {
  const page = await openConsole(started.server.baseUrl, "Backup & restore");
  await page.getByLabel("Backup password (≥ 8 characters)").fill("backup-pass-1");
  const downloading = page.waitForEvent("download", { timeout: 30_000 });
  await page.getByRole("button", { name: "Create encrypted backup" }).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toMatch(/^velmora-backup-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.vmbak$/);
  const saved = join(tmpdir(), `u3-${process.pid}-${download.suggestedFilename()}`);
  await download.saveAs(saved);
  // The shell tells the page where the save dialog put the file; here the test saves it.
  await page.evaluate((suggested) => {
    window.dispatchEvent(new CustomEvent("velmora-download", { detail: { suggested, outcome: "saved", file_name: suggested } }));
  }, download.suggestedFilename());
  try {
    const bytes = await readFile(saved);
    expect(bytes.subarray(0, 4).toString("latin1")).toBe("VMBK");
    await page.getByText(`Saved ${download.suggestedFilename()} (${bytes.length.toLocaleString("en-US")} bytes).`).waitFor();
    expect(await page.getByLabel("Backup password (≥ 8 characters)").inputValue()).toBe("");

    const fresh = await startServer({ bootstrapAdmin: defaultAdmin });
    try {
      const other = await openConsole(fresh.baseUrl, "Backup & restore");
      other.on("dialog", (dialog) => void dialog.accept());
      await other.getByLabel("Backup file (.vmbak)").setInputFiles(saved);
      await other.getByLabel("Backup password", { exact: true }).fill("backup-pass-1");
      await other.getByRole("button", { name: "Restore", exact: true }).click();
      await other
        .getByText(/^Restored\. [\d,]+ users?, [\d,]+ dockets?, [\d,]+ notes?, [\d,]+ attachments?\. Restart the server before continuing\.$/)
        .waitFor({ timeout: 30_000 });
    } finally {
      await fresh.stop();
    }
  } finally {
    await rm(saved, { force: true });
  }
});

it("imports an export from the console without sharing, with its result line and the warnings dialog", async () => {
  const page = await openConsole(started.server.baseUrl, "Import ENEX");
  await page.getByLabel("ENEX file").setInputFiles({ name: "broken.enex", mimeType: "application/xml", buffer: Buffer.from(BROKEN_EXPORT) });
  await page.getByLabel("Docket name (optional)").fill("  E2E batch  ");
  await page.getByRole("button", { name: "Upload + import" }).click();
  await page.getByRole("dialog", { name: "Share imported dockets" }).getByRole("button", { name: "Skip — import only" }).click();

  const result = page.locator(".admin-tab__result");
  await result.filter({ hasText: 'Imported into "E2E batch".' }).waitFor({ timeout: 30_000 });
  expect(await result.textContent()).toMatch(/^Imported into "E2E batch"\. 2 notes, 0 attachments\. 1 parser warning\(s\): .+/);

  const dialog = page.getByRole("dialog", { name: "Import finished — 1 warning" });
  await dialog.waitFor();
  expect(await dialog.locator(".import-errors-modal__chip").allTextContents()).toEqual(["pass1 · 1"]);
  expect(await dialog.locator("p.muted").textContent()).toContain("2 notes imported successfully from broken.enex.");
  await dialog.getByRole("button", { name: "Close" }).click();

  const token = await serverToken(started.server.baseUrl);
  const notebooks = (await serverGet<{ name: string; note_count: number }[]>(started.server.baseUrl, "/api/notebooks", token)).body;
  expect(notebooks).toContainEqual(expect.objectContaining({ name: "E2E batch", note_count: 2 }));
  expect(await serverPost(started.server.baseUrl, "/api/auth/logout", token, {})).toBe(200);
});
