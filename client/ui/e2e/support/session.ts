// Signing in through the packed page's own sign-in card, and calling the
// server's API from the test as an administrator.

import type { Page } from "playwright-core";

import { defaultAdmin, type AdminCredentials } from "./server";

export const CONNECTION_KEY = "velmora.connection.v3";

/** Local storage with a saved server URL (and e-mail), so the page opens on "Sign in". */
export function savedConnection(baseUrl: string, lastEmail: string | null = null): Record<string, string> {
  return { [CONNECTION_KEY]: JSON.stringify({ baseUrl, lastEmail }) };
}

export async function signInOnPage(page: Page, admin: AdminCredentials = defaultAdmin): Promise<void> {
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
  await page.getByLabel("Email").fill(admin.email);
  await page.getByLabel("Password").fill(admin.password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.locator(".shell .topbar").waitFor();
}

/** Chooses an item of the top bar's user menu ("⚙ Settings", "⏻ Sign out", a theme). */
export async function chooseUserMenuItem(page: Page, name: string): Promise<void> {
  const trigger = page.locator(".user-menu__trigger");
  if ((await trigger.getAttribute("aria-expanded")) !== "true") await trigger.click();
  await page.locator(".user-menu__panel").getByRole("menuitem", { name }).click();
}

export async function serverToken(baseUrl: string, admin: AdminCredentials = defaultAdmin): Promise<string> {
  const reply = await fetch(`${baseUrl}/api/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(admin),
  });
  if (!reply.ok) throw new Error(`login as ${admin.email}: ${reply.status}`);
  return ((await reply.json()) as { token: string }).token;
}

export async function serverGet<T>(baseUrl: string, path: string, token?: string): Promise<{ status: number; body: T }> {
  const reply = await fetch(`${baseUrl}${path}`, { headers: token ? { authorization: `Bearer ${token}` } : {} });
  return { status: reply.status, body: (await reply.json()) as T };
}

export async function serverPost(baseUrl: string, path: string, token: string, body: unknown): Promise<number> {
  const reply = await fetch(`${baseUrl}${path}`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
  return reply.status;
}
