// Boot of the packed page in headless Chromium (to the first render, and to
// the visible sign-in card with a saved server URL), and the packed file sizes.
// Run through vite-node (it loads the harness's TypeScript modules):
//   npx vite-node bench/boot.mjs [dist-dir]
// Prints figures only; never part of the tests.

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

import { launchChromium } from "../e2e/support/chromium.ts";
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

const distDir = process.argv[2] ?? process.env.VELMORA_UI_DIST ?? join(repoRoot, "build/client/ui/dist");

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

function sizes(kind, extension) {
  const name = readdirSync(join(distDir, "assets")).find((file) => file.endsWith(extension));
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
