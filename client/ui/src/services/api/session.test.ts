import { describe, expect, it, vi } from "vitest";

import { facadeFor, SERVER } from "../../testSupport/facade";
import { makeLogin, makeUser } from "../../testSupport/records";
import { ApiRequestError } from "../rest/ApiRequestError";
import { CONNECTION_KEY } from "./connectionStore";
import { NOT_A_SERVER_URL } from "./session";

function consoleLines() {
  const lines: string[] = [];
  for (const level of ["error", "warn", "info", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...values: unknown[]) => void lines.push(String(values[0])));
  }
  return lines;
}

describe("setServerUrl", () => {
  it.each([
    { name: "trailing slashes", url: "http://h:8443///", saved: "http://h:8443" },
    { name: "a slash then a blank keeps the slash", url: "http://h:8443/ ", saved: "http://h:8443/" },
    { name: "blanks around", url: "  http://h:8443  ", saved: "http://h:8443" },
    { name: "nothing to do", url: "https://h", saved: "https://h" },
  ])("normalises $name", ({ url, saved }) => {
    const { api, storage, store, fired } = facadeFor();
    api.setServerUrl(url);
    expect(api.connectionStatus().serverUrl).toBe(saved);
    expect(JSON.parse(storage.getItem(CONNECTION_KEY)!).baseUrl).toBe(saved);
    expect(fired()).toBe(1);
    // The session is left as it is.
    expect(store.session.token).toBe("tok-1");
  });

  it.each(["127.0.0.1:47613", "", "   ", "velmora://app/", "file:///etc", "ftp://x", "http://", "http:// spaced"])(
    "refuses %j and keeps the saved URL",
    (url) => {
      const { api, storage, fired } = facadeFor();
      expect(() => api.setServerUrl(url)).toThrow(NOT_A_SERVER_URL);
      expect(api.connectionStatus().serverUrl).toBe(SERVER);
      expect(JSON.parse(storage.getItem(CONNECTION_KEY)!).baseUrl).toBe(SERVER);
      expect(fired()).toBe(0);
    },
  );

  it("accepts a scheme in capitals and saves it as typed", () => {
    const { api } = facadeFor();
    api.setServerUrl("HTTPS://Clinic.test:8443/");
    expect(api.connectionStatus().serverUrl).toBe("HTTPS://Clinic.test:8443");
  });
});

it.each([
  { url: "", token: "t", user: true, expected: false },
  { url: SERVER, token: null, user: true, expected: false },
  { url: SERVER, token: "t", user: false, expected: false },
  { url: SERVER, token: "t", user: true, expected: true },
])("isAuthenticated with url '$url', token $token, user $user is $expected", ({ url, token, user, expected }) => {
  const { api, store } = facadeFor({}, { settings: { baseUrl: url }, session: false });
  store.session.token = token;
  store.session.user = user ? makeUser() : null;
  expect(api.isAuthenticated()).toBe(expected);
  expect(api.connectionStatus()).toEqual({ serverUrl: url, user: store.session.user, isAuthenticated: expected });
  expect(api.hasServerUrl()).toBe(url !== "");
});

describe("signing in", () => {
  it.each([
    {
      member: "login",
      call: (api: ReturnType<typeof facadeFor>["api"]) => api.login("new@clinic.test", "pw"),
      request: ["new@clinic.test", "pw"],
      lines: ["[api.login] attempting login {email=new@clinic.test}", "[api.login] login succeeded {userId=u-2, role=admin}"],
    },
    {
      member: "bootstrapAdmin",
      call: (api: ReturnType<typeof facadeFor>["api"]) =>
        api.bootstrapAdmin({ email: "new@clinic.test", display_name: "Admin", password: "pw" }),
      request: [{ email: "new@clinic.test", display_name: "Admin", password: "pw" }],
      lines: [
        "[api.bootstrapAdmin] attempting bootstrap {email=new@clinic.test}",
        "[api.bootstrapAdmin] bootstrap succeeded {userId=u-2, role=admin}",
      ],
    },
  ])("by $member stores the session and e-mail and empties the name cache", async ({ member, call, request, lines }) => {
    const lines_ = consoleLines();
    const user = makeUser({ id: "u-2", role: "admin" });
    const reply = makeLogin({ token: "tok-2", user });
    const { api, store, storage, fired, calls } = facadeFor(
      { login: () => reply, bootstrapAdmin: () => reply },
      { session: false, settings: { lastEmail: "old@clinic.test" } },
    );
    store.notebookNameCache.set(1, "an earlier user's docket");
    await expect(call(api)).resolves.toEqual(user);
    expect(calls).toEqual([{ entry: member, connection: { baseUrl: SERVER, token: null }, args: request }]);
    expect(store.session).toEqual({ token: "tok-2", user });
    expect(api.getAuthToken()).toBe("tok-2");
    expect(api.lastEmail()).toBe("new@clinic.test");
    expect(JSON.parse(storage.getItem(CONNECTION_KEY)!).lastEmail).toBe("new@clinic.test");
    expect(store.notebookNameCache.size).toBe(0);
    expect(fired()).toBe(1);
    expect(lines_).toEqual(lines);
  });

  it("keeps the password out of the failure line", async () => {
    const lines = consoleLines();
    const { api, store } = facadeFor({ login: () => Promise.reject(new ApiRequestError(401, "invalid_credentials", "invalid credentials")) }, { session: false });
    await expect(api.login("a@b.c", "hunter2")).rejects.toMatchObject({ status: 401 });
    expect(lines.join("\n")).not.toContain("hunter2");
    expect(lines.at(-1)).toBe("[api.login] call failed {args=<redacted>, error=ApiRequestError 401 invalid_credentials}");
    expect(store.session.token).toBeNull();
  });
});

describe.each(["logout", "vaultLock"] as const)("%s", (member) => {
  it("without a token sends nothing and still clears", async () => {
    consoleLines();
    const { api, calls, fired, store } = facadeFor({}, { session: false });
    store.notebookNameCache.set(1, "x");
    await api[member]();
    expect(calls).toEqual([]);
    expect(fired()).toBe(1);
    expect(store.notebookNameCache.size).toBe(0);
  });

  it("with an unreachable server clears the session, fires and passes the failure on", async () => {
    const lines = consoleLines();
    const offline = new TypeError("Failed to fetch");
    const { api, calls, fired, store } = facadeFor({ logout: () => Promise.reject(offline) });
    store.notebookNameCache.set(1, "x");
    await expect(api[member]()).rejects.toBe(offline);
    expect(calls.map((call) => call.connection.token)).toEqual(["tok-1"]);
    expect(store.session).toEqual({ token: null, user: null });
    expect(store.notebookNameCache.size).toBe(0);
    expect(fired()).toBe(1);
    expect(lines[0]).toBe(`[api.${member}] session cleared`);
    expect(lines[1]).toMatch(new RegExp(`^\\[api\\.${member}\\] call failed`));
  });

  it("keeps the settings for the next sign-in", async () => {
    consoleLines();
    const { api } = facadeFor({ logout: () => ({ ok: true }) }, { settings: { lastEmail: "a@b.c" } });
    await api[member]();
    expect([api.connectionStatus().serverUrl, api.lastEmail(), api.isAuthenticated()]).toEqual([SERVER, "a@b.c", false]);
  });
});

describe("me", () => {
  it("without a token answers null and asks nothing", async () => {
    const { api, calls } = facadeFor({}, { session: false });
    await expect(api.me()).resolves.toBeNull();
    expect(calls).toEqual([]);
  });

  it("takes the server's user as the session user", async () => {
    const renamed = makeUser({ display_name: "Dr Doe-Smith" });
    const { api, store } = facadeFor({ me: () => renamed });
    await expect(api.me()).resolves.toEqual(renamed);
    expect(store.session.user).toEqual(renamed);
  });

  it("clears the session on 401 and fires the event before answering", async () => {
    const { api, store, events } = facadeFor({ me: () => Promise.reject(new ApiRequestError(401, "unauthenticated", "not authenticated")) });
    let tokenWhenFired: string | null | undefined;
    events.addEventListener("velmora-connection-changed", () => (tokenWhenFired = store.session.token));
    await expect(api.me()).resolves.toBeNull();
    expect(tokenWhenFired).toBeNull();
    expect(store.session).toEqual({ token: null, user: null });
  });

  it.each([
    { name: "a 500", failure: new ApiRequestError(500, "internal", "internal: x") },
    { name: "a network failure", failure: new TypeError("Failed to fetch") },
  ])("keeps the session after $name", async ({ failure }) => {
    const { api, store, fired } = facadeFor({ me: () => Promise.reject(failure) });
    await expect(api.me()).resolves.toBeNull();
    expect(store.session.token).toBe("tok-1");
    expect(fired()).toBe(0);
  });
});

it("changePassword ends the session the server ended", async () => {
  const lines = consoleLines();
  const { api, store, fired, calls } = facadeFor({ changePassword: () => ({ ok: true }) });
  await api.changePassword("old-pw", "new-pw");
  expect(calls[0]!.args).toEqual(["old-pw", "new-pw"]);
  expect(store.session).toEqual({ token: null, user: null });
  expect(fired()).toBe(1);
  expect(lines).toEqual(["[api.changePassword] password rotated; session cleared"]);
});

it("clearLastEmail saves and fires; refresh empties the name cache", () => {
  const { api, store, storage, fired } = facadeFor({}, { settings: { lastEmail: "a@b.c" } });
  api.clearLastEmail();
  expect(JSON.parse(storage.getItem(CONNECTION_KEY)!).lastEmail).toBeNull();
  expect(fired()).toBe(1);
  store.notebookNameCache.set(1, "x");
  api.refresh();
  expect(store.notebookNameCache.size).toBe(0);
});
