// Page-side steps the benchmarks run in the probe page through
// page.evaluate: each is sent as its own source, so it must use nothing
// outside itself.

/** Adds the interface's style sheets to the probe page. */
export function addStyles(sheets) {
  for (const text of sheets) {
    const style = document.createElement("style");
    style.textContent = text;
    document.head.append(style);
  }
}

/** Resolves once the probe page's script has set up `window.probe`, at most 30 s. */
export async function waitForProbe() {
  const start = performance.now();
  while (window.probe === undefined) {
    if (performance.now() - start > 30_000) throw new Error("bench: the probe page did not start");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
