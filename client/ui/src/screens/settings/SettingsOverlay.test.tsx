import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Notifications } from "../../shared/notifications";
import { ApiRequestError } from "../../services/rest/ApiRequestError";
import { makeUser } from "../../testSupport/records";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { SettingsOverlay } from "./SettingsOverlay";

function fakeNotifications(overrides: Partial<Notifications> = {}) {
  let enabled = false;
  return {
    readToastsEnabled: vi.fn(() => enabled),
    storeToastsEnabled: vi.fn((flag: boolean) => void (enabled = flag)),
    isOsPermissionGranted: vi.fn(async () => false),
    requestOsPermission: vi.fn(async () => "granted" as const),
    clearWelcomePromptShown: vi.fn(),
    ...overrides,
  };
}

function open(options: { notifications?: Notifications; answers?: Parameters<typeof servicesForTest>[0]; logPath?: string | null } = {}) {
  const test = servicesForTest(options.answers ?? {}, {}, { getLogFilePath: async () => options.logPath ?? null });
  const onClose = vi.fn();
  renderWithServices(
    <SettingsOverlay
      currentUser={makeUser({ display_name: "Dr Doe", role: "doctor" })}
      serverUrl="http://clinic.test:8443"
      onClose={onClose}
      notifications={options.notifications ?? fakeNotifications()}
    />,
    test.services,
  );
  return { ...test, onClose };
}

beforeEach(() => {
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe("the frame", () => {
  it("has its sections in order and closes on Escape from a focused field", async () => {
    const { onClose } = open();
    expect(screen.getAllByRole("heading", { level: 3 }).map((heading) => heading.textContent)).toEqual([
      "Notifications",
      "Appearance",
      "Security",
      "Account",
      "About",
    ]);
    const field = screen.getByLabelText("Current password");
    field.focus();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    await screen.findByText("resolving…");
  });

  it("closes on the backdrop but not on a click inside", () => {
    const { onClose } = open();
    fireEvent.click(screen.getByRole("dialog", { name: "Settings" }));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".modal-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("notifications", () => {
  it.each([
    { name: "granted", probe: async () => true, pill: "Allowed", button: false },
    { name: "denied", probe: async () => false, pill: "Denied", button: true },
    {
      name: "a failed probe",
      probe: async () => {
        throw new Error("no plug-in");
      },
      pill: "Unknown",
      button: true,
    },
  ])("shows $name", async ({ probe, pill, button }) => {
    open({ notifications: fakeNotifications({ isOsPermissionGranted: probe }) });
    await waitFor(() => expect(document.querySelector(".settings-pill")?.textContent).toBe(pill));
    expect(document.querySelector(".settings-pill")?.className).toBe(`settings-pill is-${{ Allowed: "granted", Denied: "denied", Unknown: "unknown" }[pill]}`);
    expect(screen.queryByRole("button", { name: "Request notification permission" }) !== null).toBe(button);
  });

  it("switches toasts on when the permission is granted while they are off", async () => {
    const notifications = fakeNotifications();
    open({ notifications });
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Request notification permission" })));
    expect(notifications.storeToastsEnabled).toHaveBeenCalledWith(true);
    expect(screen.getByLabelText<HTMLInputElement>("Enable desktop toasts").checked).toBe(true);
    expect(screen.queryByRole("button", { name: "Request notification permission" })).toBeNull();
  });

  it("says the welcome card is re-armed for 3,500 ms", async () => {
    vi.useFakeTimers();
    const notifications = fakeNotifications();
    open({ notifications });
    fireEvent.click(screen.getByRole("button", { name: "Show the welcome card again" }));
    expect(notifications.clearWelcomePromptShown).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(3499));
    screen.getByRole("button", { name: "Welcome card will reappear on next sign-in" });
    act(() => vi.advanceTimersByTime(1));
    screen.getByRole("button", { name: "Show the welcome card again" });
  });
});

describe("the idle lock", () => {
  it.each([
    { stored: "20", shown: "15 minutes (default)" },
    { stored: "30abc", shown: "30 minutes" },
  ])("shows '$shown' for a stored '$stored', and stores a choice", ({ stored, shown }) => {
    localStorage.setItem("velmora.idleLockMinutes", stored);
    const announced = vi.fn();
    window.addEventListener("velmora-settings-changed", announced);
    open();
    const select = screen.getByLabelText<HTMLSelectElement>("Idle lock after");
    expect(select.selectedOptions[0]!.textContent).toBe(shown);
    fireEvent.change(select, { target: { value: "60" } });
    expect(localStorage.getItem("velmora.idleLockMinutes")).toBe("60");
    expect(announced).toHaveBeenCalledTimes(1);
    window.removeEventListener("velmora-settings-changed", announced);
  });
});

describe("the password change", () => {
  function fill(current: string, next: string, confirm: string) {
    fireEvent.change(screen.getByLabelText("Current password"), { target: { value: current } });
    fireEvent.change(screen.getByLabelText("New password"), { target: { value: next } });
    fireEvent.change(screen.getByLabelText("Confirm new password"), { target: { value: confirm } });
  }
  const submit = () => fireEvent.submit(document.querySelector(".settings-account-form")!);

  it.each([
    { next: "seven77", confirm: "seven77", error: "⚠ New password must be at least 8 characters." },
    { next: "eight888", confirm: "eight889", error: "⚠ New passwords don't match." },
  ])("refuses $next / $confirm without a request", async ({ next, confirm, error }) => {
    const { calls } = open();
    fill("old-password", next, confirm);
    await act(async () => submit());
    screen.getByText(error);
    expect(calls).toEqual([]);
  });

  it("shows the server's message alone on failure", async () => {
    open({
      answers: {
        changePassword: () => {
          throw new ApiRequestError(401, "invalid_credentials", "current password is wrong");
        },
      },
    });
    fill("wrong", "eight888", "eight888");
    await act(async () => submit());
    screen.getByText("⚠ current password is wrong");
  });

  it("replaces the section with the success text and ends the session", async () => {
    const { store, fired } = open({ answers: { changePassword: () => ({ ok: true }) } });
    fill("old-password", "eight888", "eight888");
    await act(async () => submit());
    screen.getByText("Password changed. You'll be signed back in on the login screen.");
    expect(screen.queryByLabelText("Current password")).toBeNull();
    expect(store.session.token).toBeNull();
    expect(fired()).toBe(1);
  });
});

describe("about", () => {
  it("shows the log path and copies it; a failed copy only logs", async () => {
    const writeText = vi.fn(async () => {
      throw new Error("denied");
    });
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    const warn = vi.spyOn(console, "warn");
    open({ logPath: "/home/desk/.local/share/velmora/velmora.log" });
    await screen.findByText("/home/desk/.local/share/velmora/velmora.log");
    screen.getByText("0.1.0");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(writeText).toHaveBeenCalledWith("/home/desk/.local/share/velmora/velmora.log");
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[SettingsOverlay\.copyLogPath\] clipboard write failed/));
  });
});
