// The shell packs exactly one script and one style sheet and runs the page
// under a policy without 'unsafe-inline' or 'unsafe-eval' for scripts, so a
// build that splits code, loads a chunk lazily or inlines a script must fail
// here rather than at a clinic workstation.

import type { Plugin } from "vite";

export function singleBundle(): Plugin {
  return {
    name: "velmora-single-bundle",
    apply: "build",
    generateBundle(_options, bundle) {
      const files = Object.values(bundle);
      const scripts = files.filter((file) => file.type === "chunk");
      const styles = files.filter((file) => file.type === "asset" && file.fileName.endsWith(".css"));
      const problems: string[] = [];
      if (scripts.length !== 1) problems.push(`expected one script, got ${scripts.map((s) => s.fileName).join(", ")}`);
      if (styles.length !== 1) problems.push(`expected one style sheet, got ${styles.map((s) => s.fileName).join(", ") || "none"}`);
      for (const script of scripts) {
        if (script.type === "chunk" && script.dynamicImports.length > 0) {
          problems.push(`${script.fileName} loads code lazily: ${script.dynamicImports.join(", ")}`);
        }
      }
      const page = files.find((file) => file.fileName.endsWith(".html"));
      if (page?.type === "asset" && /<script(?![^>]*\bsrc=)[^>]*>/i.test(String(page.source))) {
        problems.push(`${page.fileName} holds an inline script`);
      }
      if (problems.length > 0) this.error(`single-bundle check failed: ${problems.join("; ")}`);
    },
  };
}
