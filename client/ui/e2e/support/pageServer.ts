// Serves the packed page the way the shell does: the same path lookup, and the
// same content security policy, read from the one file the shell's build reads.
// The probe page, when given, lives under /__probe/ with the same rules.

import { readFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";

import { appPolicyFile } from "./paths";

export const PROBE_PREFIX = "/__probe/";

const MIME_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

export function appPolicy(): string {
  return readFileSync(appPolicyFile, "utf8").trim();
}

async function isFile(path: string): Promise<boolean> {
  return (await stat(path).catch(() => null))?.isFile() ?? false;
}

/** The shell's lookup: path, path.html, path/index.html, then index.html; never outside root. */
export async function resolveAsset(root: string, requestPath: string): Promise<string | null> {
  let path = requestPath.endsWith("/") ? requestPath.slice(0, -1) : requestPath;
  try {
    path = decodeURIComponent(path);
  } catch {
    // undecodable: look it up as it is, which finds nothing and falls back
  }
  path = path === "" ? "index.html" : path.replace(/^\//, "");
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, "index.html"]) {
    const full = normalize(join(root, candidate));
    if (full !== root && !full.startsWith(root.endsWith(sep) ? root : root + sep)) continue;
    if (await isFile(full)) return full;
  }
  return null;
}

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

export async function startPageServer(distDir: string, probeDir?: string): Promise<PageServer> {
  const policy = appPolicy();
  const server: Server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://page.invalid").pathname;
    const underProbe = probeDir !== undefined && path.startsWith(PROBE_PREFIX);
    const file = underProbe
      ? await resolveAsset(probeDir, path.slice(PROBE_PREFIX.length - 1))
      : await resolveAsset(distDir, path);
    if (file === null) {
      response.writeHead(404).end();
      return;
    }
    const body = await readFile(file);
    response.writeHead(200, {
      "content-type": MIME_TYPES[extname(file)] ?? "application/octet-stream",
      "content-security-policy": policy,
      "cache-control": "no-store",
    });
    response.end(body);
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
