// WebKitGTK, the engine the desktop client runs in, for the benchmarks:
// Debian's WebKitWebDriver drives its MiniBrowser in automation mode on a
// private X server. Headless Chromium's figures alone mislead: layout, typing
// and script costs differ several times between the two engines.

import { spawn, type ChildProcess } from "node:child_process";
import { readdirSync } from "node:fs";
import { createServer } from "node:net";

import { startXvfb } from "./nativeRoad";

const DRIVER_BINARY = process.env.VELMORA_WEBKIT_DRIVER ?? "/usr/bin/WebKitWebDriver";
const BROWSER_BINARY = process.env.VELMORA_WEBKIT_BROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const DRIVER_START_MS = 30_000;
const SCRIPT_LIMIT_MS = 600_000;

export interface WebKitGtkPage {
  goto(url: string): Promise<void>;
  /** Runs `fn(arg)` in the page and resolves with what its promise resolves with (JSON values only). */
  evaluate<A, R>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R>;
  /** Presses and releases one key (a WebDriver key value: a character, or "\uE00D" for Space) as the user would. */
  pressKey(key: string): Promise<void>;
  /** Hands a file on disk to the page's file input found by `selector`, as a user choosing it would. */
  chooseFile(selector: string, path: string): Promise<void>;
  /** The driver's process: the browser and its web and network processes run under it. */
  rootPid: number;
  close(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<any> {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = (await response.json()) as { value: any };
  if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(reply.value)}`);
  return reply.value;
}

async function waitForDriver(base: string, driver: ChildProcess): Promise<void> {
  const deadline = Date.now() + DRIVER_START_MS;
  for (;;) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended (code ${driver.exitCode})`);
    const ready = await call(base, "GET", "/status").then(
      (status) => status?.ready === true,
      () => false,
    );
    if (ready) return;
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer within ${DRIVER_START_MS} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * The environment that makes MiniBrowser draw as the desktop client's window
 * does on this machine: without a GPU render node the window draws on the
 * processor (the shell's drawing policy), not through an emulated GPU.
 */
export function windowDrawingEnv(): Record<string, string> {
  let nodes: string[] = [];
  try {
    nodes = readdirSync("/dev/dri");
  } catch {
    // No device folder: no GPU.
  }
  return nodes.some((node) => node.startsWith("renderD")) ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
}

/** A MiniBrowser window of `width` × `height` on its own X server; `env` is added to the browser's environment. */
export async function launchWebKitGtk(width = 1280, height = 800, env: Record<string, string> = {}): Promise<WebKitGtkPage> {
  const xvfb = await startXvfb();
  const port = await freePort();
  const driver = spawn(DRIVER_BINARY, [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...env, DISPLAY: xvfb.display, GDK_BACKEND: "x11" },
    stdio: ["ignore", "ignore", "ignore"],
  });
  const base = `http://127.0.0.1:${port}`;
  let session: string | null = null;
  const close = async () => {
    if (session !== null) await call(base, "DELETE", `/session/${session}`).catch(() => undefined);
    driver.kill("SIGTERM");
    await xvfb.stop();
  };
  try {
    await waitForDriver(base, driver);
    const created = await call(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: BROWSER_BINARY, args: ["--automation", `--geometry=${width}x${height}`] } },
      },
    });
    session = created.sessionId as string;
    await call(base, "POST", `/session/${session}/timeouts`, { script: SCRIPT_LIMIT_MS, pageLoad: 60_000 });
  } catch (failure) {
    await close();
    throw failure;
  }
  const path = (rest: string) => `/session/${session}${rest}`;
  return {
    goto: async (url) => {
      await call(base, "POST", path("/url"), { url });
    },
    evaluate: async (fn, arg) => {
      const script =
        "const done = arguments[arguments.length - 1];" +
        `Promise.resolve().then(() => (${fn.toString()})(arguments[0])).then(` +
        "(value) => done({ value }), (error) => done({ error: String((error && error.stack) || error) }));";
      const outcome = await call(base, "POST", path("/execute/async"), { script, args: [arg] });
      if (outcome?.error) throw new Error(`in WebKitGTK: ${outcome.error}`);
      return outcome?.value;
    },
    pressKey: async (key) => {
      await call(base, "POST", path("/actions"), {
        actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
      });
    },
    chooseFile: async (selector, file) => {
      const found = await call(base, "POST", path("/element"), { using: "css selector", value: selector });
      const element = Object.values(found as Record<string, string>)[0];
      await call(base, "POST", path(`/element/${element}/value`), { text: file });
    },
    rootPid: driver.pid ?? 0,
    close,
  };
}
