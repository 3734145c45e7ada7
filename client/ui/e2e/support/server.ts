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

export async function startServer(options: StartOptions = {}): Promise<RunningServer> {
  const dataDir = await mkdtemp(join(tmpdir(), "velmora-e2e-"));
  const args = ["--data-dir", dataDir, "--bind", "127.0.0.1:0"];
  if (options.bootstrapAdmin) {
    args.push("--bootstrap-admin-email", options.bootstrapAdmin.email, "--bootstrap-admin-password", options.bootstrapAdmin.password);
  }
  const child = spawn(serverBinary, args, { env: cleanEnvironment(), stdio: ["ignore", "pipe", "pipe"] });
  let output = "";

  const stop = async () => {
    child.kill("SIGINT");
    if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
      child.kill("SIGKILL");
      await waitForExit(child, STOP_TIMEOUT_MS);
    }
    await rm(dataDir, { recursive: true, force: true });
  };

  try {
    const port = await new Promise<number>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "server listening" line within ${START_TIMEOUT_MS} ms`)), START_TIMEOUT_MS);
      const collect = (chunk: Buffer) => {
        output += chunk.toString("utf8");
        const match = LISTENING.exec(output);
        if (match) {
          clearTimeout(timer);
          resolve(Number(match[1]));
        }
      };
      child.stdout!.on("data", collect);
      child.stderr!.on("data", collect);
      child.once("error", (failure) => {
        clearTimeout(timer);
        reject(failure);
      });
      child.once("exit", (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`server ended before listening (code ${code}, signal ${signal})`));
      });
    });
    return { baseUrl: `http://127.0.0.1:${port}`, port, dataDir, output: () => output, stop };
  } catch (failure) {
    await stop();
    throw new Error(`${serverBinary} did not start: ${(failure as Error).message}\n--- server output ---\n${output}`);
  }
}
