// Debian's Chromium through playwright-core: one browser per test file, one
// context per test, the test adapter standing in for the shell. Any content
// security refusal fails the test that caused it, so the page is always proven
// under the shell's policy.

import { afterAll, afterEach, beforeAll } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";

import type { BridgeMessage } from "../../src/services/native";
import { launchChromium } from "./chromium";
import { testBridgeFile } from "./paths";

const ACTION_TIMEOUT_MS = 20_000;
const NAVIGATION_TIMEOUT_MS = 15_000;

export interface EnexFixture {
  text: string;
  filename?: string;
}

export interface BridgeSetup {
  answers?: Record<string, unknown>;
  failures?: Record<string, string>;
  enex?: EnexFixture;
  /** Fixtures by file path: `upload_enex_file` posts, and `stat_file_size` measures, the one of its path. */
  enexByPath?: Record<string, EnexFixture>;
}

export interface OpenOptions {
  /** The test adapter's table; false opens the page as an ordinary browser would. */
  bridge?: BridgeSetup | false;
  /** Local storage of the page's origin, set once before the page's own scripts run. */
  storage?: Record<string, string>;
  /** For example "clipboard-read", "clipboard-write", "notifications". */
  permissions?: string[];
  /**
   * Refusals the test causes on purpose. Chromium reports an inline handler
   * even in an inert document (a sanitiser's DOMParser), without running it.
   */
  expectedRefusals?: RegExp;
}

export interface OpenedPage {
  page: Page;
  expectedRefusals?: RegExp;
  context: BrowserContext;
  /** Console errors and uncaught page errors seen so far. */
  errors: string[];
  bridgeCalls(): Promise<BridgeMessage[]>;
}

const CSP_REFUSAL = /Content Security Policy|Refused to/i;

// Reports policy refusals on the console, where the harness collects them.
const reportViolations = `document.addEventListener("securitypolicyviolation", (e) => {
  console.error("Content Security Policy violation: " + e.violatedDirective + " blocked " + e.blockedURI);
});`;

function seedStorage(storage: Record<string, string>): string {
  return `(() => {
    if (sessionStorage.getItem("__velmoraSeeded")) return;
    sessionStorage.setItem("__velmoraSeeded", "1");
    for (const [key, value] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(key, value);
  })();`;
}

/** Registers the hooks of one test file and gives it a way to open pages. */
export function useBrowser() {
  let browser: Browser | undefined;
  let opened: OpenedPage[] = [];

  beforeAll(async () => {
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
  });

  afterEach(async () => {
    const pages = opened;
    opened = [];
    await Promise.all(pages.map(({ context }) => context.close()));
    const refusals = pages.flatMap(({ errors, expectedRefusals }) =>
      errors.filter((text) => CSP_REFUSAL.test(text) && !expectedRefusals?.test(text)),
    );
    if (refusals.length > 0) throw new Error(`content security refusals:\n${refusals.join("\n")}`);
  });

  async function open(url: string, options: OpenOptions = {}): Promise<OpenedPage> {
    if (!browser) throw new Error("useBrowser: the browser is not running (call open inside a test)");
    const context = await browser.newContext({ permissions: options.permissions ?? [] });
    context.setDefaultTimeout(ACTION_TIMEOUT_MS);
    context.setDefaultNavigationTimeout(NAVIGATION_TIMEOUT_MS);
    await context.addInitScript({ content: reportViolations });
    if (options.storage) await context.addInitScript({ content: seedStorage(options.storage) });
    if (options.bridge !== false) {
      await context.addInitScript({ content: `window.__bridgeConfig = ${JSON.stringify(options.bridge ?? {})};` });
      await context.addInitScript({ path: testBridgeFile });
    }
    const page = await context.newPage();
    const entry: OpenedPage = {
      page,
      expectedRefusals: options.expectedRefusals,
      context,
      errors: [],
      bridgeCalls: () => page.evaluate(() => (window as unknown as { __bridgeCalls: BridgeMessage[] }).__bridgeCalls),
    };
    page.on("console", (message) => {
      if (message.type() === "error") entry.errors.push(message.text());
    });
    page.on("pageerror", (failure) => entry.errors.push(`uncaught: ${failure.message}`));
    opened.push(entry);
    await page.goto(url);
    return entry;
  }

  return { open };
}
