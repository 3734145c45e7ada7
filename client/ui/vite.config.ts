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
  },
});
