// The workspace's ENEX bulk import as an administrator runs it: the share
// picker, two files from disk with their progress, the grants, the summary;
// and the console's single-file import with sharing.

import { expect, it } from "vitest";

import { useBrowser } from "./support/browser";
import { useClinicServer } from "./support/clinic";
import { enexExport } from "./support/enexFixture";
import { usePageServer } from "./support/probePage";
import { serverGet } from "./support/session";
import { openWorkspace } from "./support/workspacePage";

const browser = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

interface Notebook {
  id: number;
  name: string;
}

async function notebooks(): Promise<Notebook[]> {
  return (await serverGet<Notebook[]>(staff.server.baseUrl, "/api/notebooks", await staff.clinic.admin.token())).body;
}

async function grantsOf(notebookId: number): Promise<{ user_id: string; permission: string }[]> {
  return (await serverGet<{ user_id: string; permission: string }[]>(staff.server.baseUrl, `/api/notebooks/${notebookId}/acl`, await staff.clinic.admin.token())).body;
}

const PATH_A = "/home/desk/exports/adams.enex";
const PATH_B = "/home/desk/exports/baker.enex";

it("imports two files with progress, shares every new docket, and sums up", async () => {
  const before = new Set((await notebooks()).map((notebook) => notebook.id));
  const admin = await openWorkspace(browser, pages.origin(), staff.server.baseUrl, staff.clinic.admin, {
    bridge: {
      answers: { "dialog.open": [PATH_A, PATH_B] },
      enexByPath: {
        [PATH_A]: { text: enexExport(["ADAMS, Amy", "ADAMS, Amy visit"]), filename: "adams.enex" },
        [PATH_B]: { text: enexExport(["BAKER, Bob"]), filename: "baker.enex" },
      },
    },
  });
  const { page } = admin;
  // The upload is held back so that the job is polled while it runs.
  const polls: number[] = [];
  page.on("request", (request) => {
    if (request.method() === "GET" && request.url().includes("/api/admin/import-enex/jobs/")) polls.push(Date.now());
  });
  await page.route(
    (url) => url.pathname === "/api/admin/import-enex",
    async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 4_500));
      await route.continue();
    },
  );
  await page.evaluate(() => {
    const seen = { titles: [] as string[], buttons: 0 };
    (window as unknown as { __progress: typeof seen }).__progress = seen;
    new MutationObserver(() => {
      const title = document.querySelector(".progress-modal .modal-header")?.textContent;
      if (title && seen.titles[seen.titles.length - 1] !== title) seen.titles.push(title);
      seen.buttons = Math.max(seen.buttons, document.querySelectorAll(".progress-modal button").length);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

  await page.getByRole("button", { name: "Import ENEX" }).click();
  const picker = page.getByRole("dialog", { name: "Share imported dockets" });
  await picker.getByText("Nora Nurse").click();
  await picker.getByRole("combobox").selectOption("read");
  await picker.getByRole("button", { name: "Continue (1)" }).click();

  const toast = page.locator(".toast", { hasText: "Imported" });
  await toast.waitFor({ timeout: 40_000 });
  expect(await toast.textContent()).toMatch(/^Imported \d+ notes? across \d+ dockets? · shared with 1 user \((\d+)\/\1 grants applied\)\.$/);

  const seen = await page.evaluate(() => (window as unknown as { __progress: { titles: string[]; buttons: number } }).__progress);
  expect(seen.buttons).toBe(0);
  expect(seen.titles.some((title) => title.startsWith("[1/2] ") && title.endsWith("adams.enex"))).toBe(true);
  expect(seen.titles.some((title) => title.startsWith("[2/2] ") && title.endsWith("baker.enex"))).toBe(true);
  const gaps = polls.slice(1).map((at, index) => at - polls[index]!);
  expect(gaps.some((gap) => gap > 1_500 && gap < 2_600)).toBe(true);

  const created = (await notebooks()).filter((notebook) => !before.has(notebook.id));
  expect(created.length).toBeGreaterThan(0);
  for (const notebook of created) {
    expect(await grantsOf(notebook.id)).toEqual([expect.objectContaining({ user_id: staff.clinic.nora.id, permission: "read" })]);
    await page.locator(".sidebar").getByText(notebook.name, { exact: true }).waitFor();
  }
});

it("shares the console's single-file import with the chosen colleague", async () => {
  const before = new Set((await notebooks()).map((notebook) => notebook.id));
  const { page } = await openWorkspace(browser, pages.origin(), staff.server.baseUrl, staff.clinic.admin);
  await page.getByRole("button", { name: "Admin", exact: true }).click();
  await page.locator(".admin-overlay__tab", { hasText: "Import ENEX" }).click();
  await page.getByLabel("ENEX file").setInputFiles({ name: "clark.enex", mimeType: "application/xml", buffer: Buffer.from(enexExport(["CLARK, Cy"])) });
  await page.getByRole("button", { name: "Upload + import" }).click();
  const picker = page.getByRole("dialog", { name: "Share imported dockets" });
  await picker.getByText("Nora Nurse").click();
  await picker.getByRole("button", { name: "Continue (1)" }).click();
  await page.locator(".admin-tab__result", { hasText: "Imported" }).waitFor({ timeout: 30_000 });

  const created = (await notebooks()).filter((notebook) => !before.has(notebook.id));
  expect(created.length).toBeGreaterThan(0);
  for (const notebook of created) {
    expect(await grantsOf(notebook.id)).toEqual([expect.objectContaining({ user_id: staff.clinic.nora.id, permission: "write" })]);
  }
});
