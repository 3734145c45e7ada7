// The realtime channel in the workspace: chat between two signed-in users,
// sending only while connected, history after a reconnect, the back-off,
// text-only rendering and desktop notifications.

import { expect, it } from "vitest";
import type { Page, WebSocketRoute } from "playwright-core";

import { useBrowser } from "./support/browser";
import { useClinicServer, type Clinic } from "./support/clinic";
import { usePageServer } from "./support/probePage";
import { chooseUserMenuItem, serverPost } from "./support/session";
import { openChatWith, openWorkspace, sentFrames, waitForOpenChat } from "./support/workspacePage";

const browser = useBrowser();
const pages = usePageServer();
const staff = useClinicServer();

const signedIn = (user: Clinic[keyof Clinic], options: Parameters<typeof openWorkspace>[4] = {}) =>
  openWorkspace(browser, pages.origin(), staff.server.baseUrl, user, options);

async function sendAs(page: Page, to: string, body: string): Promise<void> {
  await openChatWith(page, to);
  const field = page.getByPlaceholder(to === "All staff" ? "Message everyone in the clinic…" : `Message ${to}…`);
  await field.fill(body);
  await field.press("Enter");
  await page.locator(".chat-panel", { has: field }).locator(".chat-msg.is-self", { hasText: body }).waitFor();
}

const panel = (page: Page) => page.locator(".chat-panel");

it("chats one to one with read ticks, and with all staff", async () => {
  const nora = await signedIn(staff.clinic.nora);
  let danaFrames: unknown[] = [];
  const dana = await signedIn(staff.clinic.dana, { beforeSignIn: async (page) => void (danaFrames = sentFrames(page)) });
  await waitForOpenChat(nora.page);
  await waitForOpenChat(dana.page);

  await nora.page.getByRole("button", { name: "💬 Chat" }).click();
  await nora.page.locator(".chat-roster__row", { hasText: "Dana Doctor" }).locator(".chat-roster__dot.is-online").waitFor();
  await nora.page.keyboard.press("Escape");

  await openChatWith(dana.page, "Nora Nurse");
  const field = panel(dana.page).getByRole("textbox");
  await field.fill("hello");
  await field.press("Enter");
  const tick = panel(dana.page).locator(".chat-msg.is-self .chat-msg__tick");
  await tick.waitFor();
  expect([await tick.textContent(), await tick.getAttribute("title")]).toEqual(["✓", "Sent"]);
  expect(danaFrames).toEqual([{ type: "chat.send", to: staff.clinic.nora.id, body: "hello" }]);

  const tab = nora.page.locator(".chat-tab.is-min", { hasText: "Dana Doctor" });
  await tab.waitFor();
  expect(await tab.locator(".chat-tab__badge").textContent()).toBe("1");
  expect(await nora.page.locator(".topbar-chat-badge").textContent()).toBe("1");
  const readMark = nora.page.waitForRequest((request) => request.url().endsWith("/api/chat/read") && request.method() === "POST");
  await tab.locator(".chat-tab__cell").click();
  const messageId = await readMark.then((request) => request.postDataJSON() as { thread_with: string; up_to_message_id: string });
  expect(messageId.thread_with).toBe(staff.clinic.dana.id);
  expect(messageId.up_to_message_id).toMatch(/^[0-9a-f-]{36}$/);
  await panel(dana.page).locator(".chat-msg__tick[title='Read']", { hasText: "✓✓" }).waitFor();

  await openChatWith(nora.page, "All staff");
  const staffField = nora.page.locator(".chat-panel", { has: nora.page.getByPlaceholder("Message everyone in the clinic…") }).getByRole("textbox");
  await staffField.fill("staff meeting at 3");
  await staffField.press("Enter");
  const staffTab = dana.page.locator(".chat-tab", { hasText: "# All staff" });
  await staffTab.locator(".chat-tab__cell").click();
  await dana.page.locator(".chat-msg__author", { hasText: "Nora Nurse" }).waitFor();
});

it("keeps the text while the socket is refused, and sends it once connected", async () => {
  let refusing = true;
  let frames: unknown[] = [];
  const nora = await signedIn(staff.clinic.nora, {
    beforeSignIn: async (page) => {
      frames = sentFrames(page);
      await page.routeWebSocket("**/api/realtime**", (socket: WebSocketRoute) => {
        if (refusing) void socket.close({ code: 1011, reason: "refused by test" });
        else socket.connectToServer();
      });
    },
  });
  await openChatWith(nora.page, "Dana Doctor");
  const field = panel(nora.page).getByRole("textbox");
  await field.fill("are you there");
  await field.press("Enter");
  const send = panel(nora.page).getByRole("button", { name: "Send" });
  expect(await send.isDisabled()).toBe(true);
  expect(await send.getAttribute("title")).toMatch(/^Chat \((offline|connecting…)\)$/);
  expect(await field.inputValue()).toBe("are you there");

  refusing = false;
  await waitForOpenChat(nora.page);
  expect(await send.getAttribute("title")).toBeNull();
  await field.press("Enter");
  await panel(nora.page).locator(".chat-msg.is-self", { hasText: "are you there" }).waitFor();
  expect(await field.inputValue()).toBe("");
  expect(frames).toEqual([{ type: "chat.send", to: staff.clinic.dana.id, body: "are you there" }]);
});

it("shows messages sent while the socket was down once it returns", async () => {
  let refusing = false;
  let current: WebSocketRoute | undefined;
  const nora = await signedIn(staff.clinic.nora, {
    beforeSignIn: (page) =>
      page.routeWebSocket("**/api/realtime**", (socket: WebSocketRoute) => {
        if (refusing) {
          void socket.close({ code: 1011, reason: "refused by test" });
          return;
        }
        current = socket;
        socket.connectToServer();
      }),
  });
  const dana = await signedIn(staff.clinic.dana);
  await waitForOpenChat(dana.page);
  await waitForOpenChat(nora.page);
  await openChatWith(nora.page, "Dana Doctor");
  await panel(nora.page).getByText("No messages yet. Say hi.").or(panel(nora.page).locator(".chat-msg").first()).waitFor();

  refusing = true;
  await current!.close({ code: 1001, reason: "dropped by test" });
  await nora.page.locator(".topbar-chat-btn:not([title='Open chat'])").waitFor();
  await sendAs(dana.page, "Nora Nurse", "missed you");
  refusing = false;
  await panel(nora.page).locator(".chat-msg", { hasText: "missed you" }).waitFor({ timeout: 20_000 });
});

it("waits 1, 2, 4, 8, 16, 30, 30 s between refused sockets, starts over after an open, and stops at sign-out", async () => {
  let refusing = false;
  let attempts = 0;
  let current: WebSocketRoute | undefined;
  const nora = await signedIn(staff.clinic.nora, {
    beforeSignIn: async (page) => {
      await page.clock.install();
      await page.routeWebSocket("**/api/realtime**", (socket: WebSocketRoute) => {
        attempts += 1;
        if (refusing) {
          void socket.close({ code: 1011, reason: "refused by test" });
          return;
        }
        current = socket;
        socket.connectToServer();
      });
    },
  });
  const { page } = nora;
  await waitForOpenChat(page);
  // From here on only the test moves the page's clock.
  // A second ahead of the page: nothing is due while the socket is open.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);

  const dropAndWaitClosed = async () => {
    await current!.close({ code: 1001, reason: "dropped by test" });
    await page.locator(".topbar-chat-btn[title='Chat (offline)']").waitFor();
  };
  const expectNextAttemptAfter = async (seconds: number) => {
    const before = attempts;
    await page.clock.runFor(seconds * 1_000 - 100);
    expect(attempts, `no attempt before ${seconds} s`).toBe(before);
    await page.clock.runFor(100);
    await expect.poll(() => attempts, { message: `an attempt after ${seconds} s` }).toBe(before + 1);
  };

  refusing = true;
  await dropAndWaitClosed();
  for (const seconds of [1, 2, 4, 8, 16, 30, 30]) await expectNextAttemptAfter(seconds);

  refusing = false;
  await expectNextAttemptAfter(30);
  await waitForOpenChat(page);
  refusing = true;
  await dropAndWaitClosed();
  await expectNextAttemptAfter(1);

  await chooseUserMenuItem(page, "⏻ Sign out");
  await page.getByRole("heading", { name: "Sign in" }).waitFor();
  const before = attempts;
  await page.clock.runFor(120_000);
  expect(attempts).toBe(before);
});

it("shows what people wrote as text only", async () => {
  const nora = await signedIn(staff.clinic.nora);
  const dana = await signedIn(staff.clinic.dana);
  await waitForOpenChat(nora.page);
  await waitForOpenChat(dana.page);
  const hostile = '<img src=x onerror="window.__pwned=1">';
  await sendAs(dana.page, "Nora Nurse", hostile);
  const tab = nora.page.locator(".chat-tab", { hasText: "Dana Doctor" });
  await tab.locator(".chat-tab__cell").click();
  const body = nora.page.locator(".chat-panel .chat-msg__body", { hasText: hostile });
  await body.waitFor();
  expect(await body.textContent()).toBe(hostile);
  expect(await nora.page.locator(".chat-panel img").count()).toBe(0);
  expect(await nora.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();

  // A docket named with markup, shared by the administrator: the card shows the characters.
  const admin = await staff.clinic.admin.token();
  const created = await fetch(`${staff.server.baseUrl}/api/notebooks`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${admin}` },
    body: JSON.stringify({ name: "<b>Bold</b>" }),
  });
  const notebook = (await created.json()) as { id: number };
  const granted = await fetch(`${staff.server.baseUrl}/api/notebooks/${notebook.id}/acl`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${admin}` },
    body: JSON.stringify({ user_id: staff.clinic.nora.id, permission: "read" }),
  });
  expect(granted.status).toBe(200);
  const card = nora.page.locator(".chat-share-card", { hasText: "<b>Bold</b>" });
  await nora.page.locator(".chat-tab", { hasText: staff.clinic.admin.displayName }).locator(".chat-tab__cell").click();
  await card.waitFor();
  expect(await card.locator("b").count()).toBe(0);
  expect(await card.locator(".chat-share-card__name").textContent()).toBe("<b>Bold</b>");
});

it("raises desktop notifications once enabled, for direct messages only, until switched off", async () => {
  const nora = await signedIn(staff.clinic.nora, { permissions: ["notifications"], storage: { "velmora.notifications.welcomePromptShown": "" } });
  const card = nora.page.getByRole("region", { name: "Notifications setup" });
  await card.getByRole("button", { name: "Enable" }).click();
  await card.waitFor({ state: "detached" });
  expect(await nora.page.evaluate(() => localStorage.getItem("velmora.notifications.enabled"))).toBe("true");

  const dana = await signedIn(staff.clinic.dana);
  await waitForOpenChat(dana.page);
  await waitForOpenChat(nora.page);
  const notices = async () =>
    (await nora.bridgeCalls()).filter((call) => call.cmd === "notification.notify").map((call) => call.args);

  await sendAs(dana.page, "Nora Nurse", "please call the lab");
  await expect.poll(notices).toEqual([{ title: "Dana Doctor", body: "please call the lab" }]);
  expect(await nora.page.locator(".chat-tab.is-min", { hasText: "Dana Doctor" }).count()).toBe(1);

  await sendAs(dana.page, "All staff", "lunch is here");
  await nora.page.locator(".chat-tab", { hasText: "# All staff" }).waitFor();

  await chooseUserMenuItem(nora.page, "⚙ Settings");
  await nora.page.getByLabel("Enable desktop toasts").uncheck();
  await nora.page.keyboard.press("Escape");
  await sendAs(dana.page, "Nora Nurse", "one more thing");
  await nora.page.locator(".chat-tab", { hasText: "Dana Doctor" }).locator(".chat-tab__badge", { hasText: "2" }).waitFor();
  expect(await notices()).toEqual([{ title: "Dana Doctor", body: "please call the lab" }]);
});

it("shows a docket someone else creates without a refresh, to those who may see it", async () => {
  const nora = await signedIn(staff.clinic.nora);
  const dora = await signedIn(staff.clinic.dora);
  await waitForOpenChat(nora.page);
  await waitForOpenChat(dora.page);
  const created = async (name: string, shared: boolean) => {
    const status = await serverPost(staff.server.baseUrl, "/api/notebooks", await staff.clinic.dana.token(), { name, is_shared: shared });
    expect(status).toBe(200);
  };
  // A nurse sees every docket; another doctor only the shared ones.
  await created("QUINN, Harper", false);
  await created("REYES, Sol", true);
  await nora.page.locator(".nb-name", { hasText: "QUINN, Harper" }).waitFor();
  await nora.page.locator(".nb-name", { hasText: "REYES, Sol" }).waitFor();
  await dora.page.locator(".nb-name", { hasText: "REYES, Sol" }).waitFor();
  expect(await dora.page.locator(".nb-name", { hasText: "QUINN, Harper" }).count()).toBe(0);
});
