// The workspace frame end to end: the packed page against a real server,
// signed in as the clinic's staff.

import { expect, it } from "vitest";

import { useBrowser } from "./support/browser";
import { useClinicServer } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { CONNECTION_KEY, chooseUserMenuItem, savedConnection } from "./support/session";

const { open } = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

async function openSignIn(storage: Record<string, string> = {}) {
  const opened = await open(`${pages.origin()}/`, { storage: { ...savedConnection(staff.server.baseUrl), ...storage } });
  await opened.page.setViewportSize({ width: 900, height: 600 });
  return opened;
}

const signInHeading = (page: Awaited<ReturnType<typeof openSignIn>>["page"]) => page.getByRole("heading", { name: "Sign in" });

it("starts on the sign-in screen with a saved server, and a reload asks again; the token is never stored", async () => {
  const { page } = await openSignIn();
  await signInHeading(page).waitFor();
  expect(await page.locator(".shell").count()).toBe(0);
  let token = "";
  page.on("response", (response) => {
    if (response.url().endsWith("/api/auth/login") && response.ok()) {
      void response.json().then((body: { token: string }) => (token = body.token));
    }
  });
  await staff.clinic.dana.signIn(page);
  await page.locator(".shell").waitFor();
  expect(token).toHaveLength(43);
  const stored = await page.evaluate(() => Object.entries(localStorage).map(([key, value]) => `${key}=${value}`));
  expect(stored.some((entry) => entry.startsWith(`${CONNECTION_KEY}=`))).toBe(true);
  expect(stored.filter((entry) => entry.includes(token))).toEqual([]);
  await page.reload();
  await signInHeading(page).waitFor();
  expect(await page.locator(".shell").count()).toBe(0);
});

it("lays out the grid at the minimum window and shows each role its buttons", async () => {
  const { page } = await openSignIn();
  await staff.clinic.dana.signIn(page);
  const layout = await page.locator(".shell").evaluate((shell) => {
    const style = getComputedStyle(shell);
    return { columns: style.gridTemplateColumns, rows: style.gridTemplateRows.split(" ")[0] };
  });
  expect(layout).toEqual({ columns: "240px 320px 340px", rows: "44px" });
  const bar = page.locator(".topbar");
  expect(await bar.locator(".brand").textContent()).toBe("Velmora");
  expect(await bar.getByRole("searchbox").getAttribute("placeholder")).toBe("Search notes…");
  const labels = await bar.locator(".actions > button, .actions > .split-btn > button, .actions > .user-menu > button").allTextContents();
  expect(labels).toEqual(["Export…", "Create ▾", "↻", "💬 Chat", "Dana Doctor▾"]);
  expect(await page.locator(".user-menu__trigger").getAttribute("title")).toBe("Signed in as Dana Doctor (doctor)");
  expect(await page.getByRole("button", { name: "Refresh" }).getAttribute("title")).toBe("Refresh dockets, tags, notes, and the open note");
  await page.locator(".editor .empty", { hasText: "Create a new note to get started, or wait for someone to share one with you." }).waitFor();

  const admin = await openSignIn();
  await staff.clinic.admin.signIn(admin.page);
  const adminLabels = await admin.page.locator(".topbar .actions > button").allTextContents();
  expect(adminLabels).toEqual(["Import ENEX", "Export…", "↻", "💬 Chat", "Admin"]);
  await admin.page.locator(".editor .empty", { hasText: "Create a new note or import an ENEX file to get started." }).waitFor();

  const intake = await openSignIn();
  await staff.clinic.ivan.signIn(intake.page);
  expect(await intake.page.locator(".topbar .actions > button").allTextContents()).toEqual(["↻", "💬 Chat"]);
});

it("flips to the dark theme, keeps the editor light, and remembers the choice", async () => {
  const { page } = await openSignIn();
  await staff.clinic.dana.signIn(page);
  await chooseUserMenuItem(page, "☾ Dark theme");
  expect(await page.locator("html").getAttribute("data-theme")).toBe("dark");
  expect(await page.evaluate(() => localStorage.getItem("velmora.theme"))).toBe("dark");
  const background = (selector: string) => page.locator(selector).evaluate((element) => getComputedStyle(element).backgroundColor);
  expect(await background(".sidebar")).toBe("rgb(14, 17, 22)");
  expect(await background(".notelist")).toBe("rgb(27, 30, 36)");
  expect(await background(".editor")).toBe("rgb(255, 255, 255)");
  await page.locator(".user-menu__panel").getByRole("menuitem", { name: "☀ Light theme" }).waitFor();
  await page.reload();
  await staff.clinic.dana.signIn(page);
  expect(await page.locator("html").getAttribute("data-theme")).toBe("dark");
});

it("locks after the idle period counted from the last activity", async () => {
  const { page } = await openSignIn({ "velmora.idleLockMinutes": "5" });
  await page.clock.install();
  await staff.clinic.dana.signIn(page);
  const logouts: string[] = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/api/auth/logout")) logouts.push(request.method());
  });
  await page.clock.runFor(4 * 60_000);
  await page.mouse.move(200, 200);
  await page.mouse.move(220, 240);
  await page.clock.runFor(60_000);
  expect(await page.locator(".shell").count()).toBe(1);
  expect(logouts).toEqual([]);
  await page.clock.runFor(5 * 60_000);
  await signInHeading(page).waitFor();
  expect(logouts).toEqual(["POST"]);
});

it("returns to the sign-in screen when the session check on focus fails, and stays there", async () => {
  const { page } = await openSignIn();
  await staff.clinic.dana.signIn(page);
  await page.route("**/api/auth/me", (route) => route.abort());
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await signInHeading(page).waitFor();
  await page.unroute("**/api/auth/me");
  await page.evaluate(() => window.dispatchEvent(new Event("velmora-connection-changed")));
  await page.waitForTimeout(300);
  expect(await page.locator(".shell").count()).toBe(0);
  await signInHeading(page).waitFor();
});

it("shows a failed focus refresh above the administration console", async () => {
  const { page } = await openSignIn();
  await staff.clinic.admin.signIn(page);
  await page.getByRole("button", { name: "Admin", exact: true }).click();
  await page.locator(".admin-overlay").waitFor();
  // The list request of the refresh fails; the 5-second rule is past by then.
  await page.route("**/api/notes/recent**", (route) => route.abort());
  await page.waitForTimeout(5_100);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  const toast = page.locator(".toast");
  await toast.waitFor();
  expect(await toast.textContent()).toMatch(/^Refresh failed: .+/);
  const onTop = await toast.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && hit.closest(".toast") !== null;
  });
  expect(onTop).toBe(true);
});

it("signs out through the user menu and opens the library export", async () => {
  const { page } = await openSignIn();
  await staff.clinic.dana.signIn(page);
  await page.getByRole("button", { name: "Export…" }).click();
  await page.getByRole("dialog", { name: "Export all dockets" }).waitFor();
  await page.getByRole("dialog", { name: "Export all dockets" }).getByRole("button", { name: "Cancel" }).click();
  const logout = page.waitForRequest((request) => request.url().endsWith("/api/auth/logout") && request.method() === "POST");
  await chooseUserMenuItem(page, "⏻ Sign out");
  await logout;
  await signInHeading(page).waitFor();
  expect(await page.locator(".shell").count()).toBe(0);
});
