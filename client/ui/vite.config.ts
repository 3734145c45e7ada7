import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

import { singleBundle } from "./build-support/singleBundle";

// VELMORA_UI_OUT_DIR lets the CMake build write into its own tree.
export default defineConfig({
  base: "/",
  plugins: [react(), singleBundle()],
  build: {
    outDir: process.env.VELMORA_UI_OUT_DIR ?? "dist",
    emptyOutDir: true,
    // No lazy chunks exist, so the preload helper would only add code.
    modulePreload: { polyfill: false },
    target: "es2022",
    // The page runs one script by design (build-support/singleBundle.ts), so
    // Rollup's advice to split a chunk over 500 kB can never be taken; the
    // limit sits above today's script and warns only if it grows by half.
    chunkSizeWarningLimit: 1536,
  },
});
