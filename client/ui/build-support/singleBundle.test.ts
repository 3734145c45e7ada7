import { describe, expect, it } from "vitest";

import { singleBundle } from "./singleBundle";

type Output = { type: "chunk"; fileName: string; dynamicImports: string[] } | { type: "asset"; fileName: string; source: string };

const script = (fileName: string, dynamicImports: string[] = []): Output => ({ type: "chunk", fileName, dynamicImports });
const asset = (fileName: string, source = ""): Output => ({ type: "asset", fileName, source });
const page = (head: string) => asset("index.html", `<html><head>${head}</head><body><div id="root"></div></body></html>`);
const goodPage = page('<script type="module" crossorigin src="/assets/index-a.js"></script>');

function check(outputs: Output[]): string | null {
  const plugin = singleBundle() as unknown as { generateBundle: (this: unknown, options: unknown, bundle: Record<string, Output>) => void };
  let failure: string | null = null;
  const context = {
    error: (message: string) => {
      failure = message;
      throw new Error(message);
    },
  };
  try {
    plugin.generateBundle.call(context, {}, Object.fromEntries(outputs.map((output) => [output.fileName, output])));
  } catch {
    // the failure text is kept above
  }
  return failure;
}

describe("the single-bundle build check", () => {
  it.each([
    { name: "one script and one style sheet pass", outputs: [script("assets/index-a.js"), asset("assets/index-a.css"), goodPage], problem: null },
    { name: "a second script fails", outputs: [script("assets/index-a.js"), script("assets/vendor-b.js"), asset("assets/index-a.css"), goodPage], problem: "expected one script" },
    { name: "a second style sheet fails", outputs: [script("assets/index-a.js"), asset("assets/index-a.css"), asset("assets/more-b.css"), goodPage], problem: "expected one style sheet" },
    { name: "no style sheet fails", outputs: [script("assets/index-a.js"), goodPage], problem: "got none" },
    { name: "a lazy import fails", outputs: [script("assets/index-a.js", ["assets/lazy.js"]), asset("assets/index-a.css"), goodPage], problem: "loads code lazily" },
    {
      name: "an inline script fails",
      outputs: [script("assets/index-a.js"), asset("assets/index-a.css"), page("<script>window.x = 1</script>")],
      problem: "inline script",
    },
  ])("$name", ({ outputs, problem }) => {
    const failure = check(outputs);
    if (problem === null) expect(failure).toBeNull();
    else expect(failure).toContain(problem);
  });
});
