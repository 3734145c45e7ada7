// Conditions that stand for "nothing more happened" after an action, so a test
// can say a request was never sent or a screen never came back without
// sleeping for a guessed while.

import type { Page } from "playwright-core";

let marks = 0;

/**
 * Every request the page issued before this call has been reported to the
 * test's listeners: the page sends one request of its own and the test waits
 * until it sees it. The page reports its requests in the order it makes them.
 */
export async function requestsReported(page: Page): Promise<void> {
  marks += 1;
  // The page's own origin answers it (the packed page), so the server sees nothing.
  const mark = `barrier=${process.pid}-${marks}`;
  const seen = page.waitForRequest((request) => request.url().endsWith(`/?${mark}`), { timeout: 10_000 });
  await page.evaluate((query) => {
    void fetch(`${location.origin}/?${query}`, { cache: "no-store" }).catch(() => undefined);
  }, mark);
  await seen;
}

/**
 * The page has run the work it had queued and drawn the result: two animation
 * frames, so a state change made before the call has been rendered.
 */
export async function drawn(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
      }),
  );
}
