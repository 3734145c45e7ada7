// A signed-in workspace page for one of the clinic's staff, as the realtime
// and sharing tests open them: one browser context per user.

import type { Locator, Page, WebSocket } from "playwright-core";
import { expect } from "vitest";

import type { OpenedPage, OpenOptions } from "./browser";
import type { ClinicUser } from "./clinic";
import { savedConnection } from "./session";

export const WELCOME_SHOWN = { "velmora.notifications.welcomePromptShown": "true" };

export interface WorkspaceOpener {
  open(url: string, options?: OpenOptions): Promise<OpenedPage>;
}

/**
 * Signs `user` in on a fresh page; the notifications card is answered unless
 * `storage` says otherwise or `askNotifications` leaves it to ask.
 */
export async function openWorkspace(
  browser: WorkspaceOpener,
  origin: string,
  serverUrl: string,
  user: ClinicUser,
  options: OpenOptions & { beforeSignIn?: (page: Page) => Promise<void>; askNotifications?: boolean } = {},
): Promise<OpenedPage> {
  const { askNotifications = false, beforeSignIn, ...openOptions } = options;
  const opened = await browser.open(`${origin}/`, {
    ...openOptions,
    storage: { ...savedConnection(serverUrl), ...(askNotifications ? {} : WELCOME_SHOWN), ...options.storage },
  });
  await opened.page.setViewportSize({ width: 1280, height: 800 });
  await beforeSignIn?.(opened.page);
  await user.signIn(opened.page);
  return opened;
}

/** Opens the note through the sidebar's docket and the note list, and waits for its editor. */
export async function openNote(page: Page, notebook: string, title: string): Promise<void> {
  await page.locator(".sidebar").getByText(notebook, { exact: true }).click();
  await page.locator(".note-card, .note-row").filter({ hasText: title }).first().click();
  await expect.poll(() => page.locator(".title-input").inputValue()).toBe(title);
  await page.locator(".editor-body .ProseMirror").waitFor();
}

/** The editor's line of times and save state ("Updated … • saved ✓"). */
export const saveStatus = (page: Page) => page.locator(".timestamps").textContent();

/** Every realtime frame the page sends, parsed. */
export function sentFrames(page: Page): unknown[] {
  const frames: unknown[] = [];
  page.on("websocket", (socket: WebSocket) => {
    if (!socket.url().includes("/api/realtime")) return;
    socket.on("framesent", (frame) => {
      if (typeof frame.payload === "string") frames.push(JSON.parse(frame.payload));
    });
  });
  return frames;
}

/** Opens a thread from the top bar's roster ("# All staff" for the all-staff channel). */
export async function openChatWith(page: Page, name: string): Promise<void> {
  await page.getByRole("button", { name: "💬 Chat" }).click();
  const roster = page.getByRole("menu", { name: "Chat" });
  await roster.getByRole("menuitem", { name: new RegExp(name === "All staff" ? "All staff" : name) }).click();
}

export async function waitForOpenChat(page: Page): Promise<void> {
  await page.locator(".topbar-chat-btn[title='Open chat']").waitFor();
}

/** Right-clicks a row and picks an item of its menu: lists landing elsewhere leave the menu open. */
export async function pickFromRowMenu(page: Page, row: Locator, item: string | RegExp): Promise<void> {
  await row.click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
}
