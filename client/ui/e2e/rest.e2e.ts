import { afterAll, beforeAll, expect, inject, it } from "vitest";

import type { Page } from "playwright-core";

import { useBrowser } from "./support/browser";
import { PROBE_PREFIX, startPageServer, type PageServer } from "./support/pageServer";
import { defaultAdmin, startServer, type RunningServer } from "./support/server";

const { open } = useBrowser();
let server: RunningServer;
let pages: PageServer;

beforeAll(async () => {
  [server, pages] = await Promise.all([
    startServer({ bootstrapAdmin: defaultAdmin }),
    startPageServer(inject("distDir"), inject("probeDir")),
  ]);
});
afterAll(async () => {
  await Promise.all([server?.stop(), pages?.close()]);
});

async function openProbe(): Promise<Page> {
  const { page } = await open(`${pages.origin}${PROBE_PREFIX}`);
  await page.waitForFunction(() => window.probe !== undefined);
  return page;
}

/** Runs a probe call in the page and brings back either its value or the failure's fields. */
type Outcome = { value: unknown } | { failure: { name: string; isApiError: boolean; status?: number; code?: string; message: string } };

async function settle(page: Page, baseUrl: string, token: string | null, call: string, args: unknown[] = []): Promise<Outcome> {
  return page.evaluate(
    async ({ baseUrl, token, call, args }) => {
      const { restApi, ApiRequestError } = window.probe;
      try {
        const entry = restApi[call as keyof typeof restApi] as (...a: unknown[]) => Promise<unknown>;
        return { value: await entry({ baseUrl, token }, ...args) };
      } catch (thrown) {
        const failure = thrown as Error & { status?: number; code?: string };
        return {
          failure: { name: failure.name, isApiError: thrown instanceof ApiRequestError, status: failure.status, code: failure.code, message: failure.message },
        };
      }
    },
    { baseUrl, token, call, args },
  );
}

it("reaches the public endpoints cross-origin", async () => {
  const page = await openProbe();
  expect(await settle(page, server.baseUrl, null, "health")).toEqual({ value: { status: "ok" } });
  expect(await settle(page, server.baseUrl, null, "version")).toEqual({ value: { name: "velmora-server", version: "0.1.0" } });
  expect(await settle(page, server.baseUrl, null, "meta")).toEqual({
    value: { name: "velmora-server", needs_bootstrap: false, user_count: 1, version: "0.1.0" },
  });
});

it("signs the administrator in and sends the token as a header", async () => {
  const page = await openProbe();
  const login = (await settle(page, server.baseUrl, null, "login", [defaultAdmin.email, defaultAdmin.password])) as {
    value: { token: string; user: { email: string; role: string } };
  };
  expect(login.value.token).toHaveLength(43);
  expect(login.value.user).toMatchObject({ email: defaultAdmin.email, role: "admin" });
  expect(await settle(page, server.baseUrl, login.value.token, "me")).toEqual({ value: login.value.user });
});

it.each([
  {
    name: "a wrong password",
    token: null,
    call: "login",
    args: [defaultAdmin.email, "not the password"],
    failure: { status: 401, code: "invalid_credentials", message: "invalid credentials" },
  },
  {
    name: "no session",
    token: null,
    call: "me",
    args: [],
    failure: { status: 401, code: "unauthenticated", message: "not authenticated" },
  },
])("turns $name into an ApiRequestError", async ({ token, call, args, failure }) => {
  const page = await openProbe();
  expect(await settle(page, server.baseUrl, token, call, args)).toEqual({
    failure: { name: "ApiRequestError", isApiError: true, ...failure },
  });
});

it("sends a note id percent-encoded", async () => {
  const page = await openProbe();
  const login = (await settle(page, server.baseUrl, null, "login", [defaultAdmin.email, defaultAdmin.password])) as { value: { token: string } };
  expect(await settle(page, server.baseUrl, login.value.token, "getNote", ["a/b?c"])).toEqual({
    failure: { name: "ApiRequestError", isApiError: true, status: 404, code: "not_found", message: "not found: note a/b?c" },
  });
});

it("reports a body the server cannot read with code error and the status text", async () => {
  const page = await openProbe();
  const outcome = await page.evaluate(async (baseUrl) => {
    try {
      await window.probe.apiRequest({ baseUrl, token: null }, "POST", "/api/auth/login", ["not", "an", "object"]);
      return null;
    } catch (thrown) {
      const failure = thrown as { status: number; code: string; message: string };
      return { status: failure.status, code: failure.code, message: failure.message };
    }
  }, server.baseUrl);
  const raw = await fetch(`${server.baseUrl}/api/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: '["not","an","object"]',
  });
  expect(raw.status).toBeGreaterThanOrEqual(400);
  expect(outcome).toEqual({ status: raw.status, code: "error", message: raw.statusText });
});

it("opens the realtime channel and receives the welcome for that user", async () => {
  const page = await openProbe();
  const login = (await settle(page, server.baseUrl, null, "login", [defaultAdmin.email, defaultAdmin.password])) as {
    value: { token: string; user: { id: string } };
  };
  const first = await page.evaluate(
    ({ baseUrl, token }) =>
      new Promise<unknown>((resolve, reject) => {
        const socket = window.probe.restApi.openRealtime({ baseUrl, token });
        const timer = setTimeout(() => reject(new Error("no frame within 5 s")), 5_000);
        socket.onmessage = (event) => {
          clearTimeout(timer);
          socket.close();
          resolve(JSON.parse(String(event.data)));
        };
        socket.onerror = () => reject(new Error("socket error"));
      }),
    { baseUrl: server.baseUrl, token: login.value.token },
  );
  expect(first).toMatchObject({ type: "welcome", user: { id: login.value.user.id, email: defaultAdmin.email } });
});

it("sees an empty server ask for its first administrator", async () => {
  const empty = await startServer();
  try {
    const page = await openProbe();
    expect(await settle(page, empty.baseUrl, null, "meta")).toMatchObject({ value: { needs_bootstrap: true, user_count: 0 } });
  } finally {
    await empty.stop();
  }
});
