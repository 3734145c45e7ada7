// The native side of an export for the e2e tests and the benchmark: what the
// page handed to the test adapter is given to the client's real commands.
// The Markdown commands run through velmora-invoke (its argument file, since
// a docket is larger than one command-line argument may be); pdf_from_html
// runs on the native road, in the shell host on a private X server, with an
// empty fallback list so only the native print view can answer. Every wait is
// bounded and every program gets a fresh home.

import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { invokeBinary, shellHostBinary } from "./paths";
import { waitForExit } from "./server";

const XVFB_START_MS = 10_000;
const INVOKE_TIMEOUT_MS = 60_000;
const STOP_TIMEOUT_MS = 20_000;

/** A folder for one native run, with the home and data folders a client expects. */
export async function nativeHome(): Promise<{ path: string; env: NodeJS.ProcessEnv; remove(): Promise<void> }> {
  const path = await mkdtemp(join(tmpdir(), "velmora-native-"));
  await mkdir(join(path, "tmp"));
  const env: NodeJS.ProcessEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith("VELMORA_") && !["WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DISPLAY"].includes(key)) env[key] = value;
  }
  Object.assign(env, {
    HOME: path,
    XDG_DATA_HOME: join(path, "data"),
    XDG_CACHE_HOME: join(path, "cache"),
    XDG_CONFIG_HOME: join(path, "config"),
    TMPDIR: join(path, "tmp"),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(path, "no-bus")}`,
    NO_COLOR: "1",
  });
  // The web view's helper processes may still be leaving their caches when the host has gone.
  return { path, env, remove: () => rm(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }) };
}

export interface InvokeResult {
  code: number | null;
  /** What the page would receive: the result JSON, or the failure as a JSON string. */
  answer: unknown;
  stderr: string;
}

/** Calls one client command with `args` through velmora-invoke's argument file. */
export async function invokeCommand(command: string, args: unknown): Promise<InvokeResult> {
  const home = await nativeHome();
  try {
    const argsFile = join(home.path, "args.json");
    await writeFile(argsFile, JSON.stringify(args));
    return await new Promise<InvokeResult>((resolve, reject) => {
      execFile(
        invokeBinary,
        ["--args-file", argsFile, command],
        { env: home.env, timeout: INVOKE_TIMEOUT_MS, maxBuffer: 16 << 20 },
        (failure, stdout, stderr) => {
          if (failure && typeof failure.code !== "number") return reject(new Error(`${invokeBinary}: ${failure.message}\n${stderr}`));
          resolve({ code: failure ? (failure.code as number) : 0, answer: stdout.trim() ? JSON.parse(stdout) : null, stderr });
        },
      );
    });
  } finally {
    await home.remove();
  }
}

async function stopChild(child: ChildProcess, signal: NodeJS.Signals): Promise<void> {
  child.kill(signal);
  if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
    child.kill("SIGKILL");
    await waitForExit(child, STOP_TIMEOUT_MS);
  }
}

/** A private X server; Xvfb picks a free display itself (-displayfd). */
export async function startXvfb(): Promise<{ display: string; stop(): Promise<void> }> {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within ${XVFB_START_MS} ms`)), XVFB_START_MS);
    child.stdio[3]!.on("data", (chunk: Buffer) => {
      text += chunk.toString("utf8");
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.once("error", (failure) => {
      clearTimeout(timer);
      reject(failure);
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (code ${code})`));
    });
  }).catch(async (failure: Error) => {
    await stopChild(child, "SIGTERM");
    throw failure;
  });
  return { display: `:${number}`, stop: () => stopChild(child, "SIGTERM") };
}

export interface NativePdf {
  /** The page's outcome of the call: {value} or {error}. */
  outcome: { value?: unknown; error?: { message: string } };
  /** The pdf target's lines of the host's log. */
  log: string[];
  /** From the host's start to its report. */
  ms: number;
  output: string;
}

/**
 * Has the shell host's page call pdf_from_html with `html` and `dest`, as the
 * client's window would, and answers once the page reported the outcome.
 */
export async function printOnNativeRoad(html: string, dest: string, reportTimeoutMs = 90_000): Promise<NativePdf> {
  const home = await nativeHome();
  const x = await startXvfb();
  let host: ChildProcess | undefined;
  let output = "";
  try {
    const recordDir = join(home.path, "record");
    await mkdir(recordDir);
    const setup = { record_dir: recordDir, page: { scenario: "pdf", html, dest }, pdf_browsers: [] };
    await writeFile(join(home.path, "setup.json"), JSON.stringify(setup));
    const started = performance.now();
    host = spawn(shellHostBinary, [join(home.path, "setup.json")], {
      env: { ...home.env, DISPLAY: x.display, GDK_BACKEND: "x11" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    host.stdout!.on("data", (chunk: Buffer) => void (output += chunk.toString("utf8")));
    host.stderr!.on("data", (chunk: Buffer) => void (output += chunk.toString("utf8")));
    const report = join(recordDir, "report.json");
    const deadline = started + reportTimeoutMs;
    while (!existsSync(report)) {
      if (performance.now() > deadline || host.exitCode !== null) throw new Error(`the shell host gave no report\n--- host output ---\n${output}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const ms = performance.now() - started;
    const { pdf } = JSON.parse(await readFile(report, "utf8")) as { pdf: NativePdf["outcome"] };
    await stopChild(host, "SIGTERM");
    const logText = await readFile(join(home.path, "data", "velmora", "velmora.log"), "utf8").catch(() => "");
    const log = logText
      .split("\n")
      .filter((line) => line.includes("velmora_lib::pdf - "))
      .map((line) => line.slice(line.indexOf("velmora_lib::pdf - ") + "velmora_lib::pdf - ".length));
    return { outcome: pdf, log, ms, output };
  } finally {
    if (host) await stopChild(host, "SIGKILL");
    await x.stop();
    await home.remove();
  }
}

/** The text poppler finds in a PDF. */
export function pdfText(path: string): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile("pdftotext", [path, "-"], { timeout: 30_000, maxBuffer: 64 << 20 }, (failure, stdout) => (failure ? reject(failure) : resolve(stdout)));
  });
}
