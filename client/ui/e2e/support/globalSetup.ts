// Builds what the e2e files serve, once per run: the packed page (unless CTest
// hands over the one it built) and the probe page, each into a temp folder.

import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { build } from "vite";
import type { TestProject } from "vitest/node";

import { uiRoot } from "./paths";
import { buildProbePage } from "./probeBuild";

declare module "vitest" {
  export interface ProvidedContext {
    distDir: string;
    probeDir: string;
  }
}

export default async function setup(project: TestProject) {
  const scratch = await mkdtemp(join(tmpdir(), "velmora-e2e-pages-"));
  let distDir = process.env.VELMORA_UI_DIST;
  if (!distDir) {
    distDir = join(scratch, "dist");
    await build({ root: uiRoot, logLevel: "warn", build: { outDir: distDir, emptyOutDir: true } });
  }
  const probeDir = join(scratch, "probe");
  await buildProbePage(probeDir);
  project.provide("distDir", distDir);
  project.provide("probeDir", probeDir);
  return async () => {
    await rm(scratch, { recursive: true, force: true });
  };
}
