// Boot of the packed page in headless Chromium (to the first render, and to
// the visible sign-in card with a saved server URL), and the packed file sizes.
// `--engine webkitgtk` boots it in WebKitGTK instead, the desktop client's
// engine, a fresh browser per load, and cuts each load into the script's
// fetch, its compile (up to its first line), the run of its modules'
// top-level code, the first render and the card (the window benchmark,
// bench/client, adds the process and web process before that).
// Run through vite-node (it loads the harness's TypeScript modules):
//   npx vite-node bench/boot.mjs [--engine chromium|webkitgtk] [dist-dir]
// Prints figures only; never part of the tests.

import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

import { launchChromium } from "../e2e/support/chromium.ts";
import { launchWebKitGtk, windowDrawingEnv } from "../e2e/support/webkitgtk.ts";
import { startPageServer } from "../e2e/support/pageServer.ts";
import { repoRoot } from "../e2e/support/paths.ts";

const COLD_LOADS = 20;
const LOAD_TIMEOUT_MS = 15_000;
// The reference build's packed interface (script and style sheet), in bytes.
const REFERENCE = {
  script: { raw: 851_994, brotli: 240_322 },
  style: { raw: 67_021, brotli: 10_423 },
};
const BOOT_TARGET_MS = 250;
const SIGN_IN_TARGET_MS = 400;
// The sign-in card may take at most this much longer than the first render.
const SIGN_IN_RATIO_TARGET = 1.3;
// A saved server that answers nothing: the card shows at once, whatever the server does.
const SAVED_CONNECTION = JSON.stringify({ baseUrl: "http://127.0.0.1:9", lastEmail: "doc@clinic.test" });

const engineArgument = process.argv.indexOf("--engine");
const engine = engineArgument > 0 ? process.argv[engineArgument + 1] : "chromium";
const positional = process.argv.slice(2).filter((argument, index, all) => argument !== "--engine" && all[index - 1] !== "--engine");
const distDir = positional[0] ?? process.env.VELMORA_UI_DIST ?? join(repoRoot, "build/client/ui/dist");
const WEBKIT_LOADS = 5;

// Set before the page's script runs: the time, from navigation start, at which
// the root first holds something.
const markFirstRender = `new MutationObserver((_, observer) => {
  const root = document.getElementById("root");
  if (root && root.firstElementChild) { window.__firstRenderMs = performance.now(); observer.disconnect(); }
}).observe(document, { childList: true, subtree: true });`;

// Set before the page's script runs: the saved server URL, and the time at
// which the sign-in card is first on screen.
const markSignInCard = `localStorage.setItem("velmora.connection.v3", ${JSON.stringify(SAVED_CONNECTION)});
new MutationObserver((_, observer) => {
  const heading = document.querySelector(".login-screen__card h2");
  if (heading && heading.textContent === "Sign in" && heading.getClientRects().length > 0) {
    window.__signInMs = performance.now();
    observer.disconnect();
  }
}).observe(document, { childList: true, subtree: true, characterData: true });`;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// The built file in `dir`'s assets whose name ends with `extension` (one of each kind).
function assetName(dir, extension) {
  return readdirSync(join(dir, "assets")).find((file) => file.endsWith(extension));
}

function sizes(kind, extension) {
  const name = assetName(distDir, extension);
  const bytes = readFileSync(join(distDir, "assets", name));
  const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const ref = REFERENCE[kind];
  console.log(
    `${kind.padEnd(6)} ${name}: ${bytes.length} bytes raw (${(bytes.length / ref.raw).toFixed(2)}x reference ${ref.raw}), ` +
      `${brotli} Brotli (${(brotli / ref.brotli).toFixed(2)}x reference ${ref.brotli})`,
  );
}

/** Milliseconds from navigation start to `mark`, over COLD_LOADS loads, sorted. */
async function coldLoads(browser, origin, script, mark) {
  const times = [];
  for (let i = 0; i < COLD_LOADS; i++) {
    // A new context per load: empty cache and storage, as at a cold start.
    const context = await browser.newContext();
    await context.addInitScript({ content: script });
    const page = await context.newPage();
    await page.goto(`${origin}/`, { timeout: LOAD_TIMEOUT_MS });
    await page.waitForFunction((name) => window[name] !== undefined, mark, { timeout: LOAD_TIMEOUT_MS });
    times.push(await page.evaluate((name) => window[name], mark));
    await context.close();
  }
  return times.sort((a, b) => a - b);
}

/**
 * A copy of the packed page with three small scripts of the benchmark's around
 * the interface's (the page's policy allows no inline script): before it, one
 * that saves a server's address (for the sign-in card) and watches the root;
 * one module just before the interface's module and one just after, whose
 * times bound the interface script's compile and run; and a first line in the
 * copy of the interface script itself, which splits the two.
 */
function markedCopy(savedServer) {
  const copy = mkdtempSync(join(tmpdir(), "velmora-bench-boot-"));
  cpSync(distDir, copy, { recursive: true });
  writeFileSync(
    join(copy, "bench-setup.js"),
    `${savedServer ? `localStorage.setItem("velmora.connection.v3", ${JSON.stringify(SAVED_CONNECTION)});` : "localStorage.clear();"}
new MutationObserver((_, observer) => {
  const root = document.getElementById("root");
  if (window.__firstRenderMs === undefined && root && root.firstElementChild) window.__firstRenderMs = performance.now();
  const heading = document.querySelector(".login-screen__card h2");
  if (heading && heading.getClientRects().length > 0) {
    window.__cardMs = performance.now();
    observer.disconnect();
  }
}).observe(document, { childList: true, subtree: true, characterData: true });`,
  );
  writeFileSync(join(copy, "bench-before.js"), "window.__scriptStartMs = performance.now();\n");
  writeFileSync(join(copy, "bench-after.js"), "window.__scriptEndMs = performance.now();\n");
  const scriptPath = join(copy, "assets", assetName(copy, ".js"));
  writeFileSync(scriptPath, "window.__scriptFirstLineMs = performance.now();\n" + readFileSync(scriptPath, "utf8"));
  const page = readFileSync(join(distDir, "index.html"), "utf8");
  const marked = page
    .replace(/<script type="module"/, '<script src="/bench-setup.js"></script>\n    <script type="module" src="/bench-before.js"></script>\n    <script type="module"')
    .replace(/(<script type="module" crossorigin src="[^"]+"><\/script>)/, '$1\n    <script type="module" src="/bench-after.js"></script>');
  if (!marked.includes("bench-after.js")) throw new Error("bench: the page's script tag was not found");
  writeFileSync(join(copy, "index.html"), marked);
  return copy;
}

/** One load in a fresh WebKitGTK: the stages in ms from navigation start. */
async function webKitLoad(origin) {
  const page = await launchWebKitGtk(1280, 800, windowDrawingEnv());
  try {
    await page.goto(`${origin}/`);
    return await page.evaluate(async () => {
      const start = performance.now();
      while (window.__cardMs === undefined || window.__scriptEndMs === undefined) {
        if (performance.now() - start > 30_000) throw new Error("bench: no card within 30 s");
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      const script = performance.getEntriesByType("resource").find((entry) => entry.name.includes("/assets/index-") && entry.name.endsWith(".js"));
      return {
        fetched: script ? script.responseEnd : -1,
        scriptStart: window.__scriptStartMs,
        scriptFirstLine: window.__scriptFirstLineMs,
        scriptEnd: window.__scriptEndMs,
        firstRender: window.__firstRenderMs ?? -1,
        card: window.__cardMs,
      };
    }, null);
  } finally {
    await page.close();
  }
}

async function webKitBoots() {
  console.log(`load average (1, 5, 15 min) before: ${loadavg().map((value) => value.toFixed(2)).join(" ")}`);
  for (const [label, savedServer] of [
    ["connect card (nothing saved)", false],
    ["sign-in card (a saved server)", true],
  ]) {
    const copy = markedCopy(savedServer);
    const pages = await startPageServer(copy);
    try {
      const loads = [];
      for (let i = 0; i < WEBKIT_LOADS; i++) loads.push(await webKitLoad(pages.origin));
      const stage = (pick) => percentile(loads.map(pick).sort((a, b) => a - b), 50);
      console.log(
        `WebKitGTK, navigation to the ${label}, median of ${WEBKIT_LOADS} fresh browsers: ${stage((l) => l.card).toFixed(0)} ms ` +
          `(each ${loads.map((l) => l.card.toFixed(0)).join(", ")}); script fetched at ${stage((l) => l.fetched).toFixed(0)} ms, ` +
          `its parse and run ${stage((l) => l.scriptEnd - l.scriptStart).toFixed(0)} ms (compile to its first line ` +
          `${stage((l) => l.scriptFirstLine - l.scriptStart).toFixed(0)} ms, its modules' top-level code ${stage((l) => l.scriptEnd - l.scriptFirstLine).toFixed(0)} ms; ` +
          `ends at ${stage((l) => l.scriptEnd).toFixed(0)} ms), ` +
          `first render +${stage((l) => l.firstRender - l.scriptEnd).toFixed(0)} ms, card +${stage((l) => l.card - l.firstRender).toFixed(0)} ms`,
      );
    } finally {
      await pages.close();
      rmSync(copy, { recursive: true, force: true });
    }
  }
  console.log(`load average (1, 5, 15 min) after: ${loadavg().map((value) => value.toFixed(2)).join(" ")}`);
  sizes("script", ".js");
  sizes("style", ".css");
}

if (engine === "webkitgtk") {
  await webKitBoots();
  process.exit(0);
}
if (engine !== "chromium") throw new Error(`bench: unknown engine ${engine}`);

const pages = await startPageServer(distDir);
const browser = await launchChromium();
try {
  const times = await coldLoads(browser, pages.origin, markFirstRender, "__firstRenderMs");
  const median = percentile(times, 50);
  console.log(
    `boot to first render, ${COLD_LOADS} cold loads: median ${median.toFixed(1)} ms, p95 ${percentile(times, 95).toFixed(1)} ms ` +
      `(target < ${BOOT_TARGET_MS} ms median: ${(median / BOOT_TARGET_MS).toFixed(2)}x of target)`,
  );
  const signIn = await coldLoads(browser, pages.origin, markSignInCard, "__signInMs");
  const signInMedian = percentile(signIn, 50);
  console.log(
    `boot to the sign-in card (saved server URL), ${COLD_LOADS} cold loads: median ${signInMedian.toFixed(1)} ms, ` +
      `p95 ${percentile(signIn, 95).toFixed(1)} ms (target < ${SIGN_IN_TARGET_MS} ms median: ${(signInMedian / SIGN_IN_TARGET_MS).toFixed(2)}x of target; ` +
      `${(signInMedian / median).toFixed(2)}x the first render, target <= ${SIGN_IN_RATIO_TARGET}x)`,
  );
  sizes("script", ".js");
  sizes("style", ".css");
} finally {
  await browser.close();
  await pages.close();
}
