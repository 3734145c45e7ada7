// How the tests and the boot benchmark start Debian's Chromium.

import { chromium, type Browser } from "playwright-core";

import { chromiumPath } from "./paths";

// Without the networking flags Chromium keeps calling outside hosts, which a
// closed test network refuses. Playwright gives every launch a fresh profile.
export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const LAUNCH_TIMEOUT_MS = 30_000;

export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS, timeout: LAUNCH_TIMEOUT_MS });
}
