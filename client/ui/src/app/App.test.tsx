import { act, render, screen } from "@testing-library/react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ServicesProvider, type Services } from "../shared/services";
import { CONNECTION_CHANGED_EVENT } from "../services/api/connectionStore";
import { setIdleLockMinutes } from "../services/preferences";
import { ApiRequestError } from "../services/rest/ApiRequestError";
import type { FacadeSetup } from "../testSupport/facade";
import type { RestAnswers } from "../testSupport/fakeRestApi";
import { makeUser } from "../testSupport/records";
import { servicesForTest } from "../testSupport/services";
import { App } from "./App";

const MINUTE = 60_000;

/** A signed-in facade whose workspace loads answer empty. */
function shell(answers: RestAnswers = {}, setup: FacadeSetup = {}) {
  const logs: string[] = [];
  const record = (level: string) => (target: string, message: string) => logs.push(`${level} [${target}] ${message}`);
  const test = servicesForTest(
    {
      meta: () => ({ version: "0.1.0", user_count: 1 }),
      listNotebooks: () => [],
      listTags: () => [],
      listTemplates: () => [],
      listRecentNotes: () => ({ notes: [] }),
      me: () => makeUser(),
      logout: () => ({ ok: true }),
      ...answers,
    },
    setup,
  );
  const services: Services = {
    ...test.services,
    logger: { error: record("error"), warn: record("warn"), info: record("info"), debug: record("debug") },
  };
  const view = render(
    <ServicesProvider services={services}>
      <App />
    </ServicesProvider>,
  );
  const signInShown = () => screen.queryByRole("heading", { name: "Sign in" }) !== null;
  const workspaceShown = () => view.container.querySelector(".shell") !== null;
  return { ...test, ...view, logs, signInShown, workspaceShown };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("evaluation", () => {
  it("shows the workspace for a held session and the sign-in screen without one", async () => {
    const signedIn = shell();
    expect(signedIn.workspaceShown()).toBe(true);
    signedIn.unmount();
    const anonymous = shell({}, { session: false });
    expect(anonymous.signInShown()).toBe(true);
    expect(anonymous.workspaceShown()).toBe(false);
  });

  it("commits the first screen with the first render, before any paint", () => {
    // flushSync returns once the first commit and its layout effects are done;
    // what the page holds then is what the window's first paint shows.
    for (const [setup, first] of [
      [{ session: false }, "sign-in card"],
      [{}, "workspace"],
    ] as const) {
      localStorage.clear();
      const test = servicesForTest(
        { meta: () => ({ version: "0.1.0", user_count: 1 }), me: () => makeUser(), listNotebooks: () => [], listTags: () => [], listTemplates: () => [], listRecentNotes: () => ({ notes: [] }) },
        setup,
      );
      const host = document.createElement("div");
      document.body.append(host);
      const root = createRoot(host);
      flushSync(() =>
        root.render(
          <ServicesProvider services={test.services}>
            <App />
          </ServicesProvider>,
        ),
      );
      const shown = host.querySelector(".shell") ? "workspace" : host.querySelector(".login-screen__card") ? "sign-in card" : host.textContent;
      act(() => root.unmount());
      host.remove();
      expect(shown).toBe(first);
    }
  });

  it("falls back to the sign-in screen when the check itself throws", () => {
    const test = servicesForTest({ meta: () => ({ version: "0.1.0", user_count: 1 }) });
    const logs: string[] = [];
    let checks = 0;
    // Only the shell's first look fails; the sign-in screen reads the status too.
    const connectionStatus = () => {
      checks += 1;
      if (checks === 1) throw new Error("store broken");
      return test.api.connectionStatus();
    };
    const api = { ...test.api, connectionStatus };
    render(
      <ServicesProvider services={{ ...test.services, api, logger: { ...test.services.logger, error: (target: string, message: string) => logs.push(`[${target}] ${message}`) } }}>
        <App />
      </ServicesProvider>,
    );
    expect(screen.queryByRole("heading", { name: "Sign in" })).not.toBeNull();
    expect(logs).toEqual(["[App.evaluateAuth] auth state check failed"]);
  });

  it("follows a sign-out announced by the facade", async () => {
    const test = shell();
    await act(async () => {
      await test.api.logout();
    });
    expect(test.signInShown()).toBe(true);
  });
});

describe("the session check on focus", () => {
  it.each([
    { name: "an unreachable server", me: () => Promise.reject(new TypeError("Failed to fetch")) },
    { name: "a 401", me: () => Promise.reject(new ApiRequestError(401, "unauthenticated", "not authenticated")) },
  ])("ends the session on $name, and a later connection event stays on the sign-in screen", async ({ me }) => {
    const test = shell({ me, logout: () => Promise.reject(new TypeError("Failed to fetch")) });
    expect(test.workspaceShown()).toBe(true);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(test.signInShown()).toBe(true);
    expect(test.api.getAuthToken()).toBeNull();
    expect(test.logs).toContain("info [App.focus] session invalid on focus; back to login");
    await act(async () => {
      test.events.dispatchEvent(new Event(CONNECTION_CHANGED_EVENT));
    });
    expect(test.signInShown()).toBe(true);
    expect(test.workspaceShown()).toBe(false);
  });

  it("keeps the workspace when the server confirms the session", async () => {
    const test = shell();
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(test.workspaceShown()).toBe(true);
    expect(test.entries()).toContain("me");
    expect(test.entries()).not.toContain("logout");
  });
});

describe("the idle lock", () => {
  const move = () => window.dispatchEvent(new Event("mousemove"));
  it.each([
    { name: "no activity locks at T", minutes: 15, steps: [] as { at: number; act: "move" | "set5" }[], lockedBy: 15, notBy: 15 - 1 / 60, says: "Signed out after 15 minutes without activity." },
    { name: "a move at T − 1 min locks at 2T", minutes: 15, steps: [{ at: 14, act: "move" as const }], lockedBy: 30, notBy: 29.9, says: "Signed out after 15 minutes without activity." },
    {
      name: "a changed preference restarts the count with its period",
      minutes: 15,
      steps: [{ at: 10, act: "set5" as const }],
      lockedBy: 15,
      notBy: 14.9,
      says: "Signed out after 5 minutes without activity.",
    },
  ])("$name", async ({ minutes, steps, lockedBy, notBy, says }) => {
    vi.useFakeTimers();
    localStorage.setItem("velmora.idleLockMinutes", String(minutes));
    const test = shell();
    let elapsed = 0;
    const advanceTo = async (minute: number) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(minute * MINUTE - elapsed);
      });
      elapsed = minute * MINUTE;
    };
    for (const step of steps) {
      await advanceTo(step.at);
      act(() => (step.act === "move" ? move() : setIdleLockMinutes(5)));
    }
    await advanceTo(notBy);
    expect(test.entries()).not.toContain("logout");
    expect(test.workspaceShown()).toBe(true);
    await advanceTo(lockedBy);
    expect(test.entries()).toContain("logout");
    expect(test.signInShown()).toBe(true);
    // The sign-in screen says why it is back.
    expect(screen.getByRole("status").textContent).toBe(says);
    expect(test.logs).toContain("info [App.idle] auto-locking after idle timeout");
  });

  it("arms nothing on the sign-in screen and removes timer and listeners when the session ends", async () => {
    vi.useFakeTimers();
    const added = vi.spyOn(window, "addEventListener");
    const removed = vi.spyOn(window, "removeEventListener");
    const anonymous = shell({}, { session: false });
    const activity = (spy: typeof added) => spy.mock.calls.filter(([name]) => ["mousemove", "mousedown", "keydown", "touchstart", "scroll", "wheel"].includes(String(name)));
    expect(activity(added)).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60 * MINUTE);
    });
    expect(anonymous.entries()).not.toContain("logout");
    anonymous.unmount();

    const test = shell();
    const armed = activity(added);
    expect(armed.map(([name]) => name).sort()).toEqual(["keydown", "mousedown", "mousemove", "scroll", "touchstart", "wheel"]);
    expect(armed.every(([, , options]) => (options as AddEventListenerOptions).passive === true)).toBe(true);
    await act(async () => {
      await test.api.logout();
    });
    expect(activity(removed).map(([name]) => name).sort()).toEqual(["keydown", "mousedown", "mousemove", "scroll", "touchstart", "wheel"]);
    expect(test.signInShown()).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60 * MINUTE);
    });
    expect(test.entries().filter((entry) => entry === "logout")).toHaveLength(1);
    expect(test.logs.filter((line) => line.includes("auto-locking"))).toEqual([]);
  });
});
