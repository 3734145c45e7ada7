// The packed script is one file, and the web view parses and runs all of it
// before the first card shows. Rollup runs every module's top-level code at
// once, even behind an import() it inlines; esbuild, bundling the same entry
// into one file, keeps what a module reaches only through import() behind a
// function that runs on the first call. So the interface's script is taken
// from esbuild: the workspace and its editor (about half the script) run
// when someone signs in, not at start, and their code is only scanned at
// start. In the window this brought the sign-in card 50-100 ms sooner.
//
// Vite still builds the page and the style sheet; Rollup's pass keeps the
// import() inlined, so it yields one chunk, whose code is replaced here before
// its name is hashed.

import { build } from "esbuild";
import type { Plugin } from "vite";

export function deferredEvaluation(): Plugin {
  let minify = true;
  return {
    name: "velmora-deferred-evaluation",
    apply: "build",
    enforce: "post",
    config() {
      return { build: { rollupOptions: { output: { inlineDynamicImports: true } } } };
    },
    configResolved(config) {
      minify = config.build.minify !== false;
    },
    async renderChunk(_code, chunk) {
      if (!chunk.isEntry || chunk.facadeModuleId === null) return null;
      // The page is the chunk's facade; its one module script is the entry.
      const page = this.getModuleInfo(chunk.facadeModuleId);
      const entries = page?.importedIds.filter((id) => !id.endsWith(".css")) ?? [];
      if (entries.length !== 1) this.error(`expected the page to load one script, got ${entries.join(", ") || "none"}`);
      const result = await build({
        entryPoints: entries,
        bundle: true,
        write: false,
        splitting: false,
        format: "esm",
        platform: "browser",
        target: "es2022",
        minify,
        jsx: "automatic",
        // The style sheets are Vite's: it writes the one packed sheet.
        loader: { ".css": "empty" },
        define: { "process.env.NODE_ENV": '"production"' },
        legalComments: "none",
        logLevel: "silent",
      });
      const [script, ...more] = result.outputFiles;
      if (script === undefined || more.length > 0) this.error(`esbuild wrote ${result.outputFiles.length} files, not one script`);
      return { code: script.text, map: null };
    },
  };
}
