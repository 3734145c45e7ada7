import { expect, it } from "vitest";

import { useBrowser } from "./support/browser";
import { usePageServer } from "./support/probePage";
import { defaultAdmin } from "./support/server";
import { useServer } from "./support/testServer";
import { chooseUserMenuItem, savedConnection, serverGet, signInOnPage } from "./support/session";

const { open } = useBrowser();
const pages = usePageServer();
const started = useServer();

it("shows the stored preferences, the log file, and ends the session after a password change", async () => {
  const { page, bridgeCalls } = await open(`${pages.origin()}/`, {
    storage: { ...savedConnection(started.server.baseUrl, defaultAdmin.email), "velmora.idleLockMinutes": "20" },
    permissions: ["clipboard-read", "clipboard-write"],
  });
  let token = "";
  page.on("response", (response) => {
    if (response.url().endsWith("/api/auth/login") && response.ok()) {
      void response.json().then((body: { token: string }) => (token = body.token));
    }
  });
  const sent: string[] = [];
  page.on("request", (request) => {
    if (request.url().includes("/api/auth/change-password")) sent.push(request.url());
  });
  await signInOnPage(page);
  await chooseUserMenuItem(page, "⚙ Settings");
  const settings = page.getByRole("dialog", { name: "Settings" });

  const idle = settings.getByLabel("Idle lock after");
  expect(await idle.locator("option:checked").textContent()).toBe("15 minutes (default)");

  const theme = settings.locator(".settings-theme-btn");
  expect(await page.locator("html").getAttribute("data-theme")).toBe("light");
  await theme.click();
  expect(await page.locator("html").getAttribute("data-theme")).toBe("dark");
  expect(await theme.textContent()).toBe("☀");

  await settings.locator("code", { hasText: "/tmp/velmora-test/velmora.log" }).waitFor();
  await settings.getByRole("button", { name: "Copy" }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText()), { timeout: 5000 }).toBe("/tmp/velmora-test/velmora.log");
  await settings.getByRole("button", { name: "Open log folder" }).click();
  await expect.poll(async () => (await bridgeCalls()).some((call) => call.cmd === "open_log_directory"), { timeout: 5000 }).toBe(true);

  await settings.getByLabel("Current password").fill(defaultAdmin.password);
  await settings.getByLabel("New password", { exact: true }).fill("new-secret-1");
  await settings.getByLabel("Confirm new password").fill("new-secret-2");
  await settings.getByRole("button", { name: "Change password" }).click();
  await settings.getByText("⚠ New passwords don't match.").waitFor();
  expect(sent).toEqual([]);

  expect(token).not.toBe("");
  expect((await serverGet(started.server.baseUrl, "/api/auth/me", token)).status).toBe(200);
  await settings.getByLabel("Confirm new password").fill("new-secret-1");
  await settings.getByRole("button", { name: "Change password" }).click();
  // The session ends, and the sign-in screen replaces the workspace and this dialog.
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
  expect(sent).toHaveLength(1);
  expect((await serverGet(started.server.baseUrl, "/api/auth/me", token)).status).toBe(401);
});
