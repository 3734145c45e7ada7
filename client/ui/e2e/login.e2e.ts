import { afterAll, beforeAll, expect, it } from "vitest";

import { useBrowser } from "./support/browser";
import { usePageServer } from "./support/probePage";
import { startServer, type RunningServer } from "./support/server";
import { CONNECTION_KEY, serverGet } from "./support/session";

const { open } = useBrowser();
const pages = usePageServer();
let server: RunningServer;

beforeAll(async () => {
  server = await startServer();
});
afterAll(async () => {
  await server?.stop();
});

const admin = { email: "first@clinic.test", name: "Dr Orlane", password: "Sup3rSecret!" };

it("connects a fresh profile, creates the first administrator, and signs in again after a reload", async () => {
  const { page, bridgeCalls } = await open(`${pages.origin()}/`);
  await page.getByRole("heading", { name: "Connect to clinic server" }).waitFor();

  // Valid to the browser's URL field, refused by the screen.
  await page.getByLabel("Server URL").fill("clinic-server:8443");
  await page.getByRole("button", { name: "Test connection" }).click();
  await page.locator(".login-screen__error", { hasText: "URL must start with http:// or https://" }).waitFor();

  const typed = `${server.baseUrl.replace("http://", "HTTP://")}/`;
  await page.getByLabel("Server URL").fill(typed);
  await page.getByRole("button", { name: "Test connection" }).click();
  await page.getByRole("heading", { name: "Create the first admin" }).waitFor();
  const saved = await page.evaluate((key) => localStorage.getItem(key), CONNECTION_KEY);
  expect(JSON.parse(saved!)).toEqual({ baseUrl: typed.slice(0, -1), lastEmail: null });

  await page.getByLabel("Email").fill(admin.email);
  await page.getByLabel("Display name").fill(admin.name);
  await page.getByLabel("Password", { exact: true }).fill(admin.password);
  await page.getByLabel("Confirm password").fill("Sup3rSecret?");
  await page.getByRole("button", { name: "Create admin" }).click();
  await page.locator(".login-screen__error", { hasText: "The two passwords don't match." }).waitFor();
  expect((await serverGet<{ user_count: number }>(server.baseUrl, "/api/meta")).body.user_count).toBe(0);

  await page.getByLabel("Confirm password").fill(admin.password);
  await page.getByRole("button", { name: "Create admin" }).click();
  await page.locator(".user-menu__trigger", { hasText: admin.name }).waitFor();
  await page.getByRole("button", { name: "Admin", exact: true }).waitFor();

  // The session lives in memory only: a reload asks for a sign-in, with the e-mail remembered.
  await page.reload();
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
  expect(await page.getByLabel("Email").inputValue()).toBe(admin.email);
  await page.locator(".login-screen__card p.muted", { hasText: " — version 0.1.0, 1 user." }).waitFor();

  await page.getByLabel("Password").fill(`${admin.password}x`);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.locator(".login-screen__error", { hasText: "That email and password combination doesn't match." }).waitFor();

  const lines = (await bridgeCalls())
    .filter((call) => call.cmd === "log_frontend")
    .map((call) => call.args.entry as { level: string; target: string; message: string });
  const failed = lines.find((line) => line.target === "api.login" && line.level === "error");
  expect(failed?.message).toMatch(/^call failed \{args=<redacted>, error=ApiRequestError 401 invalid_credentials\}/);
  expect(JSON.stringify(await bridgeCalls())).not.toContain("Sup3rSecret");
});

it("keeps a saved server that is down on the sign-in card with its error", async () => {
  const { page } = await open(`${pages.origin()}/`, {
    storage: { [CONNECTION_KEY]: JSON.stringify({ baseUrl: "http://127.0.0.1:9", lastEmail: "a@clinic.test" }) },
  });
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
  await page.locator(".login-screen__warn").waitFor();
  expect(await page.getByLabel("Email").inputValue()).toBe("a@clinic.test");
  await page.getByRole("button", { name: "← Change server" }).click();
  await page.getByRole("heading", { name: "Connect to clinic server" }).waitFor();
  expect(await page.getByLabel("Server URL").inputValue()).toBe("http://127.0.0.1:9");
});
