// Starts the real velmora-server for one test file: a fresh data directory,
// an OS-chosen port on loopback, and nothing inherited from the developer's
// VELMORA_* settings. Every wait is bounded.

import { spawn, type ChildProcess } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { serverBinary } from "./paths";

const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 5_000;
const LISTENING = /server listening addr=127\.0\.0\.1:(\d+)/;

export interface AdminCredentials {
  email: string;
  password: string;
}

export interface StartOptions {
  bootstrapAdmin?: AdminCredentials;
}

export interface RunningServer {
  baseUrl: string;
  port: number;
  dataDir: string;
  /** Everything the server printed so far, both streams. */
  output(): string;
  stop(): Promise<void>;
  /** Stops the process and keeps its data: an outage the clients live through. */
  pause(): Promise<void>;
  /** Starts it again over the same data, on the same address. */
  resume(): Promise<void>;
}

export const defaultAdmin: AdminCredentials = { email: "admin@clinic.test", password: "correct horse battery" };

function cleanEnvironment(): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (!key.startsWith("VELMORA_")) env[key] = value;
  }
  return { ...env, NO_COLOR: "1", VELMORA_WORKER_THREADS: "2" };
}

/** Whether the child has ended within `ms` (at once when it already has). */
export function waitForExit(child: ChildProcess, ms: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

interface Launched {
  child: ChildProcess;
  port: number;
}

/** One run of the program over `dataDir`; answers once it listens, fails (the child ended) when it does not. */
async function launch(args: string[], collect: (chunk: string) => void, output: () => string): Promise<Launched> {
  const child = spawn(serverBinary, args, { env: cleanEnvironment(), stdio: ["ignore", "pipe", "pipe"] });
  const started = output().length;
  try {
    const port = await new Promise<number>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "server listening" line within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
      const take = (chunk: Buffer) => {
        collect(chunk.toString("utf8"));
        const match = LISTENING.exec(output().slice(started));
        if (match) {
          clearTimeout(timer);
          resolve(Number(match[1]));
        }
      };
      child.stdout!.on("data", take);
      child.stderr!.on("data", take);
      child.once("error", (failure) => {
        clearTimeout(timer);
        reject(failure);
      });
      child.once("exit", (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`server ended before listening (code ${code}, signal ${signal})`));
      });
    });
    return { child, port };
  } catch (failure) {
    await end(child);
    throw failure;
  }
}

async function end(child: ChildProcess): Promise<void> {
  child.kill("SIGINT");
  if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
    child.kill("SIGKILL");
    await waitForExit(child, STOP_TIMEOUT_MS);
  }
}

export async function startServer(options: StartOptions = {}): Promise<RunningServer> {
  const dataDir = await mkdtemp(join(tmpdir(), "velmora-e2e-"));
  const args = ["--data-dir", dataDir, "--bind", "127.0.0.1:0"];
  if (options.bootstrapAdmin) {
    args.push("--bootstrap-admin-email", options.bootstrapAdmin.email, "--bootstrap-admin-password", options.bootstrapAdmin.password);
  }
  let output = "";
  const collect = (chunk: string) => {
    output += chunk;
  };
  let running: ChildProcess | null = null;

  const stop = async () => {
    if (running) await end(running);
    running = null;
    await rm(dataDir, { recursive: true, force: true });
  };

  try {
    const first = await launch(args, collect, () => output);
    running = first.child;
    const { port } = first;
    return {
      baseUrl: `http://127.0.0.1:${port}`,
      port,
      dataDir,
      output: () => output,
      stop,
      pause: async () => {
        if (running) await end(running);
        running = null;
      },
      resume: async () => {
        if (running) return;
        running = (await launch(["--data-dir", dataDir, "--bind", `127.0.0.1:${port}`], collect, () => output)).child;
      },
    };
  } catch (failure) {
    await stop();
    throw new Error(`${serverBinary} did not start: ${(failure as Error).message}\n--- server output ---\n${output}`);
  }
}
