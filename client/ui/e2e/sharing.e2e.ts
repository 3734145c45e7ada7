// Sharing from the workspace end to end: a docket from the sidebar's menu
// with its share card, the revoke, the owner refused; a note from the editor,
// and colleagues' edits reaching an open note.

import { expect, it } from "vitest";
import type { Page } from "playwright-core";

import { useBrowser } from "./support/browser";
import { useClinicServer, type Clinic } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { requestsReported } from "./support/barriers";
import { serverGet } from "./support/session";
import { openWorkspace, pickFromRowMenu, waitForOpenChat } from "./support/workspacePage";

const browser = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

const signedIn = (user: Clinic[keyof Clinic]) => openWorkspace(browser, pages.origin(), staff.server.baseUrl, user);

async function call<T>(method: string, path: string, token: string, body?: unknown): Promise<T> {
  const reply = await fetch(`${staff.server.baseUrl}${path}`, {
    method,
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
  return (await reply.json()) as T;
}

async function notebookMenu(page: Page, name: string, item: RegExp) {
  await pickFromRowMenu(page, page.locator(".sidebar").getByText(name, { exact: true }), item);
}

/** Expands the chat tab of `from` and answers its newest share card. */
async function shareCard(page: Page, from: string, heading: string) {
  const tab = page.locator(".chat-tab", { hasText: from });
  await tab.waitFor();
  if ((await tab.getAttribute("class"))!.includes("is-min")) await tab.locator(".chat-tab__cell").click();
  return page.locator(".chat-share-card", { hasText: heading }).last();
}

it("shares a docket from its menu, opens it from the card, revokes it, and refuses the owner", async () => {
  const danaToken = await staff.clinic.dana.token();
  const notebook = await call<{ id: number }>("POST", "/api/notebooks", danaToken, { name: "SMITH, John" });
  // A doctor: nurses see every docket at the limited level, so a revoke would leave it in their list.
  const dora = await signedIn(staff.clinic.dora);
  const dana = await signedIn(staff.clinic.dana);
  await waitForOpenChat(dora.page);

  await notebookMenu(dana.page, "SMITH, John", /Share…/);
  const dialog = dana.page.getByRole("dialog", { name: "Share docket · SMITH, John" });
  const level = dialog.getByRole("combobox");
  expect(await level.inputValue()).toBe("write");
  await level.selectOption("read");
  await dialog.locator(".share-modal__row", { hasText: "Dora Doctor" }).getByRole("button", { name: "Share" }).click();
  const grantLine = dialog.locator(".share-modal__section", { hasText: "People with access" }).locator(".share-modal__row", { hasText: "Dora Doctor" });
  await grantLine.locator(".perm-badge.perm-read").waitFor();
  const acl = await serverGet<{ user_id: string; permission: string }[]>(staff.server.baseUrl, `/api/notebooks/${notebook.id}/acl`, danaToken);
  expect(acl.body.map((line) => [line.user_id, line.permission])).toEqual([[staff.clinic.dora.id, "read"]]);
  await dialog.getByRole("button", { name: "Close" }).click();

  const card = await shareCard(dora.page, "Dana Doctor", "Shared a docket with you");
  expect(await card.locator(".chat-share-card__name").textContent()).toBe("SMITH, John");
  await card.click();
  await dora.page.locator(".header-title", { hasText: "SMITH, John" }).waitFor();

  await notebookMenu(dana.page, "SMITH, John", /Manage access…/);
  const manage = dana.page.getByRole("dialog", { name: "Manage access · SMITH, John" });
  await manage.locator(".share-modal__row", { hasText: "Dora Doctor" }).getByRole("button", { name: "Revoke" }).click();
  const confirm = dana.page.getByRole("dialog", { name: "Revoke access?" });
  expect(await confirm.locator("strong").allTextContents()).toEqual(["Dora Doctor", "SMITH, John"]);
  await confirm.getByRole("button", { name: "Revoke" }).click();
  await manage.getByText("Only the docket’s owner has access right now.").waitFor();

  await card.click();
  await dora.page.locator(".toast", { hasText: "You no longer have access to that shared item." }).waitFor();

  const admin = await signedIn(staff.clinic.admin);
  await notebookMenu(admin.page, "SMITH, John", /Share…/);
  const adminDialog = admin.page.getByRole("dialog", { name: "Share docket · SMITH, John" });
  await adminDialog.locator(".share-modal__row", { hasText: "Dana Doctor" }).getByRole("button", { name: "Share" }).click();
  expect(await adminDialog.locator(".confirm-error").textContent()).toBe("⚠ conflict: that user already owns this notebook");
});

it("shares a note from the editor, and a colleague's edits reach the open note", async () => {
  const danaToken = await staff.clinic.dana.token();
  const notebook = await call<{ id: number }>("POST", "/api/notebooks", danaToken, { name: "DOE, Jane" });
  const note = await call<{ id: string }>("POST", "/api/notes", danaToken, { notebook_id: notebook.id, title: "Follow-up", body: "First version." });
  const nora = await signedIn(staff.clinic.nora);
  const dana = await signedIn(staff.clinic.dana);
  await waitForOpenChat(nora.page);

  await dana.page.locator(".note-card", { hasText: "Follow-up" }).click();
  await dana.page.getByRole("button", { name: "Share…" }).click();
  const dialog = dana.page.getByRole("dialog", { name: "Share “Follow-up”" });
  await dialog.locator(".share-modal__row", { hasText: "Nora Nurse" }).getByRole("button", { name: "Share" }).click();
  await dialog.locator(".share-modal__section", { hasText: "People with access" }).locator(".perm-badge.perm-write").waitFor();
  await dialog.getByRole("button", { name: "Close" }).click();

  const card = await shareCard(nora.page, "Dana Doctor", "Shared a note with you");
  expect(await card.locator(".chat-share-card__hint").textContent()).toBe("Open ↗");
  await card.click();
  const body = nora.page.locator(".editor-body .ProseMirror");
  await body.getByText("First version.").waitFor();

  await call("PATCH", `/api/notes/${note.id}`, danaToken, { body: "Second version." });
  await body.getByText("Second version.").waitFor({ timeout: 2_000 });
  expect(await nora.page.locator(".editor-conflict-banner").count()).toBe(0);

  const noraPatches: string[] = [];
  nora.page.on("request", (request) => {
    if (request.method() === "PATCH" && request.url().includes("/api/notes/")) noraPatches.push(request.url());
  });
  // The page's timers from here on are the test's: the autosave's wait is moved past, not slept through.
  await nora.page.clock.install();
  await body.click();
  await nora.page.keyboard.press("End");
  await nora.page.keyboard.type("x");
  await call("PATCH", `/api/notes/${note.id}`, danaToken, { body: "Third version." });
  const banner = nora.page.locator(".editor-conflict-banner");
  await banner.waitFor();
  expect(await banner.locator("strong").textContent()).toBe("Dana Doctor");
  await nora.page.clock.runFor(2_000);
  await requestsReported(nora.page);
  expect(noraPatches).toEqual([]);
  await banner.getByRole("button", { name: "Reload their version" }).click();
  await body.getByText("Third version.").waitFor();
});
