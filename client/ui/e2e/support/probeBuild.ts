// Builds the probe page (the interface's modules on window.probe) into a
// folder; the end-to-end tests and the conversion benchmark serve it.

import react from "@vitejs/plugin-react";
import { join } from "node:path";
import { build, type PluginOption } from "vite";

import { PROBE_PREFIX } from "./pageServer";
import { uiRoot } from "./paths";

/** plugins: added after React's (a benchmark swaps a constant this way). */
export async function buildProbePage(outDir: string, plugins: PluginOption[] = []): Promise<void> {
  await build({
    configFile: false,
    root: join(uiRoot, "e2e/support/probe"),
    base: PROBE_PREFIX,
    logLevel: "warn",
    plugins: [react(), ...plugins],
    build: { outDir, emptyOutDir: true, modulePreload: { polyfill: false }, target: "es2022" },
  });
}
