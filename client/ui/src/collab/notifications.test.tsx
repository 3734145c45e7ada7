import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeShell, removeFakeShell, type FakeShell, type ShellAnswer } from "../testSupport/fakeShell";

// The bridge decides once per page whether it is inside the shell: each test loads the modules afresh.
async function load(shellAnswers: Record<string, ShellAnswer>) {
  const shell = installFakeShell(shellAnswers);
  vi.resetModules();
  const notifications = await import("../shared/notifications");
  const card = await import("./NotificationsWelcomeCard");
  const services = await import("../testSupport/services");
  return { shell, notifications, card, services };
}

function pagePermission(permission: NotificationPermission, request?: () => Promise<NotificationPermission>) {
  vi.stubGlobal("Notification", { permission, requestPermission: request ?? (async () => permission) });
}

let warnings: string[];
beforeEach(() => {
  localStorage.clear();
  warnings = [];
  for (const level of ["error", "warn"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void warnings.push(args.join(" ")));
  }
});
afterEach(() => removeFakeShell());

describe("the stored switch", () => {
  it.each([
    ["true", true],
    ["TRUE", false],
    ["1", false],
    ["false", false],
    [null, false],
  ])("reads %s as %s", async (stored, on) => {
    const { notifications } = await load({});
    if (stored !== null) localStorage.setItem("velmora.notifications.enabled", stored);
    expect(notifications.readToastsEnabled()).toBe(on);
  });

  it("treats refused storage as off and not shown, and ignores refused writes", async () => {
    const { notifications } = await load({});
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("refused", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("refused", "SecurityError");
    });
    expect(notifications.readToastsEnabled()).toBe(false);
    expect(notifications.readWelcomePromptShown()).toBe(false);
    expect(() => notifications.storeToastsEnabled(true)).not.toThrow();
    expect(() => notifications.markWelcomePromptShown()).not.toThrow();
  });
});

describe("permission", () => {
  it.each<[NotificationPermission, boolean, boolean, number]>([
    ["granted", false, true, 0],
    ["denied", true, false, 0],
    ["default", true, true, 1],
    ["default", false, false, 1],
  ])("with the page's permission %s and the shell answering %s: %s", async (permission, shellSays, granted, asked) => {
    const { shell, notifications } = await load({ "notification.is_permission_granted": shellSays });
    pagePermission(permission);
    expect(await notifications.isOsPermissionGranted()).toBe(granted);
    expect(shell.callsOf("notification.is_permission_granted")).toHaveLength(asked);
  });

  it("answers denied, logged, when the request fails", async () => {
    const { notifications } = await load({ "notification.is_permission_granted": false });
    pagePermission("default", async () => {
      throw new Error("not allowed outside a gesture");
    });
    expect(await notifications.requestOsPermission()).toBe("denied");
    expect(warnings.some((line) => line.startsWith("[notifications.requestOsPermission] failed"))).toBe(true);
  });
});

describe("fireToast", () => {
  async function fire(stored: string | null, permission: NotificationPermission, notifyAnswer: ShellAnswer = null) {
    const loaded = await load({ "notification.is_permission_granted": false, "notification.notify": notifyAnswer });
    if (stored !== null) localStorage.setItem("velmora.notifications.enabled", stored);
    pagePermission(permission);
    await loaded.notifications.fireToast({ title: "Dana Doctor", body: "see you at 3" });
    return loaded.shell as FakeShell;
  }

  it("shows one notification through the shell when on and granted", async () => {
    const shell = await fire("true", "granted");
    expect(shell.callsOf("notification.notify")).toEqual([{ title: "Dana Doctor", body: "see you at 3" }]);
  });

  it.each([
    ["switched off", "false", "granted" as const],
    ["never switched on", null, "granted" as const],
    ["permission withdrawn", "true", "denied" as const],
    ["permission undecided and refused by the shell", "true", "default" as const],
  ])("is silent and unlogged when %s", async (_case, stored, permission) => {
    const shell = await fire(stored, permission);
    expect(shell.callsOf("notification.notify")).toEqual([]);
    expect(warnings).toEqual([]);
  });

  it("logs a failed send as a warning", async () => {
    await fire("true", "granted", { fail: "org.freedesktop.Notifications was not provided" });
    expect(warnings).toEqual(["[notifications.fireToast] send failed org.freedesktop.Notifications was not provided"]);
  });
});

describe("welcome card", () => {
  async function showCard(requestAnswer: NotificationPermission | Error) {
    const loaded = await load({ "notification.is_permission_granted": false });
    pagePermission("default", async () => {
      if (requestAnswer instanceof Error) throw requestAnswer;
      return requestAnswer;
    });
    const onDismiss = vi.fn();
    const { renderWithServices, servicesForTest } = loaded.services;
    renderWithServices(<loaded.card.NotificationsWelcomeCard onDismiss={onDismiss} />, servicesForTest().services);
    expect(screen.getByRole("region", { name: "Notifications setup" }).textContent).toContain("Turn on desktop notifications?");
    return { ...loaded, onDismiss };
  }

  it.each<[NotificationPermission, string]>([
    ["granted", "true"],
    ["denied", "false"],
  ])("on Enable answered %s stores the switch as %s, marks the card shown and dismisses it", async (answer, stored) => {
    const { onDismiss } = await showCard(answer);
    fireEvent.click(screen.getByRole("button", { name: "Enable" }));
    await waitFor(() => expect(onDismiss).toHaveBeenCalledTimes(1));
    expect(localStorage.getItem("velmora.notifications.enabled")).toBe(stored);
    expect(localStorage.getItem("velmora.notifications.welcomePromptShown")).toBe("true");
  });

  it("on Skip stores off and marks the card shown", async () => {
    const { onDismiss } = await showCard("granted");
    fireEvent.click(screen.getByRole("button", { name: "Skip for now" }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("velmora.notifications.enabled")).toBe("false");
    expect(localStorage.getItem("velmora.notifications.welcomePromptShown")).toBe("true");
  });
});
