import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { freshServices, installFakeShell, removeFakeShell } from "../testSupport/fakeShell";
import { composeLogText, describeValue } from "./logger";
import { ApiRequestError } from "./rest/ApiRequestError";

afterEach(removeFakeShell);

function nested(levels: number): unknown {
  let value: unknown = [];
  for (let i = 1; i < levels; i++) value = [value];
  return value;
}

const throwingGetter = {
  get broken(): never {
    throw new Error("no");
  },
};

function aFunction() {}

const withoutStack = new Error("plain");
withoutStack.stack = undefined;
const withStack = new TypeError("bad");
withStack.stack = "TypeError: bad\n    at here";

describe("describeValue", () => {
  it.each([
    { name: "null", value: null, text: "null" },
    { name: "undefined", value: undefined, text: "undefined" },
    { name: "number and boolean", value: [1.5, true], text: "[1.5, true]" },
    { name: "500 units stay", value: "a".repeat(500), text: "a".repeat(500) },
    { name: "501 units are cut", value: "a".repeat(501), text: "a".repeat(500) + "…[truncated]" },
    { name: "600 units are cut", value: "b".repeat(600), text: "b".repeat(500) + "…[truncated]" },
    { name: "the limit counts UTF-16 units", value: "😀".repeat(300), text: "😀".repeat(250) + "…[truncated]" },
    { name: "20 items are shown", value: Array(20).fill(0), text: "[" + Array(20).fill("0").join(", ") + "]" },
    { name: "21 items are counted", value: Array(21).fill(0), text: "[array len=21]" },
    { name: "five nested arrays collapse at depth 4", value: nested(5), text: "[[[[[…]]]]]" },
    { name: "four nested arrays are shown", value: nested(4), text: "[[[[]]]]" },
    { name: "deep objects collapse", value: { a: { b: { c: { d: { e: 1 } } } } }, text: "{a={b={c={d={…}}}}}" },
    { name: "object entries in key order", value: { b: 2, a: "x" }, text: "{b=2, a=x}" },
    { name: "a Date has no own keys", value: new Date(0), text: "{}" },
    { name: "a Map has no own keys", value: new Map([["k", 1]]), text: "{}" },
    { name: "a throwing getter", value: throwingGetter, text: "<unserialisable object>" },
    { name: "an Error without a stack", value: withoutStack, text: "Error: plain" },
    { name: "an Error with a stack", value: withStack, text: "TypeError: bad\nTypeError: bad\n    at here" },
    { name: "a function gives its source text", value: aFunction, text: String(aFunction) },
    { name: "a symbol", value: Symbol("s"), text: "Symbol(s)" },
    { name: "a big integer", value: 12345678901234567890n, text: "12345678901234567890" },
    {
      name: "secrets are redacted by key, wherever they sit",
      value: { bearer_token: "t1", Authorization: "Bearer t2", apikey: "k1", "API-KEY": "k2", passwordHash: "h", Cookie: "c", client_secret: "s", user: { api_key: "k3", name: "n" } },
      text: "{bearer_token=<redacted>, Authorization=<redacted>, apikey=<redacted>, API-KEY=<redacted>, passwordHash=<redacted>, Cookie=<redacted>, client_secret=<redacted>, user={api_key=<redacted>, name=n}}",
    },
    { name: "a key that only looks alike is shown", value: { api: 1, keys: 2 }, text: "{api=1, keys=2}" },
  ])("$name", ({ value, text }) => {
    expect(describeValue(value)).toBe(text);
  });

  it("shows an ApiRequestError under its own name", () => {
    const failure = new ApiRequestError(404, "not_found", "not found: note x");
    expect(describeValue(failure).split("\n")[0]).toBe("ApiRequestError: not found: note x");
  });
});

describe("composeLogText", () => {
  it.each([
    { name: "message alone", message: "hello", values: [], text: "hello" },
    { name: "values after the message", message: "saved", values: [{ id: 3 }, 2], text: "saved {id=3} 2" },
    { name: "a long message is not cut", message: "m".repeat(800), values: [], text: "m".repeat(800) },
    { name: "a message naming a token is not redacted", message: "token=abc", values: [{ token: "abc" }], text: "token=abc {token=<redacted>}" },
  ])("$name", ({ message, values, text }) => {
    expect(composeLogText(message, values)).toBe(text);
  });
});

describe("logger forwarding", () => {
  it("writes the console line and sends the entry inside the shell", async () => {
    const shell = installFakeShell();
    const { logger } = await freshServices();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    logger.logger.info("x", "hello");
    logger.logger.warn("Sidebar.load", "failed", { notebookId: 4 });
    expect(info).toHaveBeenCalledWith("[x] hello");
    expect(warn).toHaveBeenCalledWith("[Sidebar.load] failed {notebookId=4}");
    expect(shell.callsOf("log_frontend")).toEqual([
      { entry: { level: "info", target: "x", message: "hello" } },
      { entry: { level: "warn", target: "Sidebar.load", message: "failed {notebookId=4}" } },
    ]);
  });

  it("sends a long or token-bearing message unchanged", async () => {
    const shell = installFakeShell();
    const { logger } = await freshServices();
    vi.spyOn(console, "info").mockImplementation(() => {});
    const message = "Bearer abc.def " + "z".repeat(700);
    logger.logger.info("x", message);
    expect(shell.callsOf("log_frontend")).toEqual([{ entry: { level: "info", target: "x", message } }]);
  });

  it("sends nothing outside the shell", async () => {
    const { native, logger } = await freshServices();
    expect(native.isInsideShell()).toBe(false);
    const shell = installFakeShell();
    vi.spyOn(console, "error").mockImplementation(() => {});
    logger.logger.error("x", "boom");
    expect(shell.calls).toEqual([]);
  });

  it("never lets a failing shell reach the caller", async () => {
    installFakeShell({ log_frontend: { fail: "log file gone" } });
    const { logger } = await freshServices();
    vi.spyOn(console, "debug").mockImplementation(() => {});
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    expect(() => logger.logger.debug("x", "still fine")).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("loggedCall", () => {
  it("logs nothing on success and passes the result on", async () => {
    const { logger } = await freshServices();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const add = logger.loggedCall("api.add", async (a: number, b: number) => a + b);
    await expect(add(2, 3)).resolves.toBe(5);
    expect(error).not.toHaveBeenCalled();
  });

  const conflict = new ApiRequestError(409, "conflict", "conflict: a notebook named 'SMITH, John' already exists");
  it.each([
    { name: "arguments described", redactArgs: false, failure: conflict, line: "[api.getNote] call failed {args=[n-1, {limit=5}], error=ApiRequestError 409 conflict}" },
    { name: "arguments redacted", redactArgs: true, failure: conflict, line: "[api.getNote] call failed {args=<redacted>, error=ApiRequestError 409 conflict}" },
    { name: "a network failure's own text", redactArgs: true, failure: new TypeError("Failed to fetch"), line: "[api.getNote] call failed {args=<redacted>, error=TypeError: Failed to fetch" },
  ])("logs a failure once with $name and rethrows the same object", async ({ redactArgs, failure, line }) => {
    const { logger } = await freshServices();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const call = logger.loggedCall("api.getNote", (_id: string, _options: object) => Promise.reject(failure), { redactArgs });
    const caught = await call("n-1", { limit: 5 }).catch((thrown: unknown) => thrown);
    expect(caught).toBe(failure);
    expect(error).toHaveBeenCalledTimes(1);
    const written = String(error.mock.calls[0]![0]);
    expect(written.startsWith(line)).toBe(true);
    // The server's message can name a patient; only status and code are written.
    expect(written).not.toContain("SMITH");
  });

  it("turns a synchronous throw into a rejection of the same value", async () => {
    const { logger } = await freshServices();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const call = logger.loggedCall("x", () => {
      throw "plain";
    });
    await expect(call()).rejects.toBe("plain");
  });
});

describe("installGlobalErrorHandlers", () => {
  let services: Awaited<ReturnType<typeof freshServices>>;
  beforeAll(async () => {
    services = await freshServices();
    services.logger.installGlobalErrorHandlers();
    services.logger.installGlobalErrorHandlers();
  });

  it("logs each window error once, with its place", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "app.js", lineno: 3, colno: 9, error: null }));
    window.dispatchEvent(new ErrorEvent("error", {}));
    expect(error.mock.calls.map((call) => call[0])).toEqual([
      "[window.error] boom {filename=app.js, line=3, col=9, error=null}",
      "[window.error] (no message) {filename=, line=0, col=0, error=null}",
    ]);
  });

  it("logs an unhandled rejection with its reason", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const event = new Event("unhandledrejection") as Event & { reason?: unknown };
    event.reason = "lost";
    window.dispatchEvent(event);
    expect(error.mock.calls.map((call) => call[0])).toEqual(["[unhandledrejection] unhandled promise rejection lost"]);
  });
});

describe("log helpers", () => {
  it.each([
    { name: "outside the shell", shell: undefined, path: null, opened: 0, line: "[logger] showLogDirectory called outside the desktop shell" },
    { name: "inside the shell", shell: {}, path: "/tmp/velmora-test/velmora.log", opened: 1, line: undefined },
    {
      name: "on a native failure",
      shell: { log_file_path: { fail: "cannot resolve project directories" }, open_log_directory: { fail: "could not launch Finder: x" } },
      path: null,
      opened: 1,
      line: "[logger.showLogDirectory] failed to open log dir could not launch Finder: x",
    },
  ])("$name", async ({ shell, path, opened, line }) => {
    const fake = shell ? installFakeShell({ log_file_path: "/tmp/velmora-test/velmora.log", ...shell }) : undefined;
    const { logger } = await freshServices();
    const lines: string[] = [];
    for (const level of ["error", "warn", "info"] as const) {
      vi.spyOn(console, level).mockImplementation((...data: unknown[]) => void lines.push(String(data[0])));
    }
    await expect(logger.getLogFilePath()).resolves.toBe(path);
    await expect(logger.showLogDirectory()).resolves.toBeUndefined();
    expect(fake?.callsOf("open_log_directory").length ?? 0).toBe(opened);
    if (line) expect(lines).toContain(line);
    if (shell && "log_file_path" in shell) {
      expect(lines).toContain("[logger.getLogFilePath] failed to resolve path cannot resolve project directories");
    }
  });
});
