import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import type { MetaInfo } from "../../services/rest/wire";
import { deferred } from "../../testSupport/fakeRestApi";
import { makeLogin } from "../../testSupport/records";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { LoginScreen } from "./LoginScreen";

const meta = (overrides: Partial<MetaInfo> = {}): MetaInfo => ({
  name: "velmora",
  version: "0.1.0",
  user_count: 2,
  needs_bootstrap: false,
  ...overrides,
});

beforeEach(() => {
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

function heading() {
  return screen.getByRole("heading", { level: 2 }).textContent;
}

describe("the first step", () => {
  it("is connect without a saved server", () => {
    const { services } = servicesForTest({}, { settings: { baseUrl: "" }, session: false });
    renderWithServices(<LoginScreen onAuthenticated={() => {}} />, services);
    expect(heading()).toBe("Connect to clinic server");
  });

  it.each([
    { name: "the last e-mail filled in, focus on the password", lastEmail: "doc@clinic.test", focused: "Password" },
    { name: "no e-mail remembered, focus on the e-mail", lastEmail: undefined, focused: "Email" },
  ])("is sign-in with a saved server: $name", async ({ lastEmail, focused }) => {
    const { services } = servicesForTest({ meta: () => meta() }, { settings: lastEmail ? { lastEmail } : {}, session: false });
    renderWithServices(<LoginScreen onAuthenticated={() => {}} />, services);
    expect(heading()).toBe("Sign in");
    expect(screen.getByLabelText<HTMLInputElement>("Email").value).toBe(lastEmail ?? "");
    expect(document.activeElement).toBe(screen.getByLabelText(focused));
    await screen.findByText(/ — version 0\.1\.0, 2 users\./);
  });
});

describe("connecting", () => {
  async function probe(typed: string, answers: Parameters<typeof servicesForTest>[0]) {
    const test = servicesForTest(answers, { settings: { baseUrl: "" }, session: false });
    renderWithServices(<LoginScreen onAuthenticated={() => {}} />, test.services);
    fireEvent.change(screen.getByLabelText("Server URL"), { target: { value: typed } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test connection" })));
    return test;
  }

  it("saves the URL before the probe and keeps it when the probe fails", async () => {
    const { store, entries } = await probe("http://down:8443/", {
      health: () => {
        throw new TypeError("Failed to fetch");
      },
    });
    await screen.findByText("Could not reach the server: Failed to fetch");
    expect(store.settings.baseUrl).toBe("http://down:8443");
    expect(entries()).toEqual(["health"]);
  });

  it("refuses a health status other than ok with the exact text", async () => {
    await probe("http://clinic:8443", { health: () => ({ status: "degraded" }) });
    await screen.findByText("Could not reach the server: Server replied with status='degraded', expected 'ok'");
  });

  it("shows a server refusal as code and message", async () => {
    await probe("http://clinic:8443", {
      health: () => ({ status: "ok" }),
      meta: () => {
        throw new ApiRequestError(503, "unavailable", "starting up");
      },
    });
    await screen.findByText("Could not reach the server: unavailable: starting up");
  });

  it.each([
    { needs: true, next: "Create the first admin" },
    { needs: false, next: "Sign in" },
  ])("moves on to '$next' when needs_bootstrap is $needs", async ({ needs, next }) => {
    await probe("HTTP://clinic:8443", { health: () => ({ status: "ok" }), meta: () => meta({ needs_bootstrap: needs }) });
    await waitFor(() => expect(heading()).toBe(next));
  });

  it("refuses a host without a scheme and sends nothing", async () => {
    const { calls, store } = await probe("clinic-server:8443", {});
    screen.getByText("URL must start with http:// or https://");
    expect(calls).toEqual([]);
    expect(store.settings.baseUrl).toBe("");
  });
});

describe("the server's meta answer", () => {
  it("moves sign-in to the first administrator on its own, and never back", async () => {
    const { services } = servicesForTest({ meta: () => meta({ needs_bootstrap: true, user_count: 0 }) }, { session: false });
    renderWithServices(<LoginScreen onAuthenticated={() => {}} />, services);
    await waitFor(() => expect(heading()).toBe("Create the first admin"));
    await screen.findByText(/ — version 0\.1\.0\./);
  });

  it("is dropped when the step changed before it arrived", async () => {
    const held = deferred<MetaInfo>();
    const { services } = servicesForTest({ meta: () => held.promise }, { session: false });
    renderWithServices(<LoginScreen onAuthenticated={() => {}} />, services);
    fireEvent.click(screen.getByRole("button", { name: "← Change server" }));
    await act(async () => held.resolve(meta({ needs_bootstrap: true })));
    expect(heading()).toBe("Connect to clinic server");
  });

  it("shows a failure in the sign-in card, which stays usable", async () => {
    const { services } = servicesForTest(
      {
        meta: () => {
          throw new TypeError("Failed to fetch");
        },
      },
      { session: false },
    );
    renderWithServices(<LoginScreen onAuthenticated={() => {}} />, services);
    await waitFor(() => expect(document.querySelector(".login-screen__warn")?.textContent).toBe(" — Failed to fetch"));
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Sign in" }).disabled).toBe(false);
  });
});

describe("the forms", () => {
  it("sends nothing when the bootstrap checks fail, and trims what it sends", async () => {
    const onAuthenticated = vi.fn();
    const { services, callsOf } = servicesForTest(
      { meta: () => meta({ needs_bootstrap: true }), bootstrapAdmin: () => makeLogin() },
      { session: false },
    );
    renderWithServices(<LoginScreen onAuthenticated={onAuthenticated} />, services);
    await screen.findByRole("heading", { name: "Create the first admin" });
    const fill = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
    fill("Email", " first@clinic.test ");
    fill("Display name", " Dr Orlane ");
    fill("Password", "Secret-one");
    fill("Confirm password", "secret-one");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create admin" })));
    screen.getByText("The two passwords don't match.");
    expect(callsOf("bootstrapAdmin")).toEqual([]);

    fill("Confirm password", "Secret-one");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create admin" })));
    expect(callsOf("bootstrapAdmin")[0]!.args).toEqual([{ email: "first@clinic.test", display_name: "Dr Orlane", password: "Secret-one" }]);
    expect(onAuthenticated).toHaveBeenCalledWith(makeLogin().user);
  });

  it("maps a sign-in through a proxy's plain 502 to the reachability text", async () => {
    const { services } = servicesForTest(
      {
        meta: () => meta(),
        login: () => {
          throw new ApiRequestError(502, "error", "Bad Gateway");
        },
      },
      { session: false },
    );
    renderWithServices(<LoginScreen onAuthenticated={() => {}} />, services);
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign in" })));
    screen.getByText("Could not reach the server (Bad Gateway). Check the server is running and your network connection.");
  });
});
