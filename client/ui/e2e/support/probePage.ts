// The page server of one test file, and the probe page opened in it with its
// modules loaded.

import { afterAll, beforeAll, inject } from "vitest";
import type { Page } from "playwright-core";

import type { OpenedPage, OpenOptions } from "./browser";
import { PROBE_PREFIX, startPageServer, type PageServer } from "./pageServer";

/** Serves the packed page and the probe page for the file's tests; origin is read inside a test. */
export function usePageServer(): { origin(): string } {
  let pages: PageServer | undefined;
  beforeAll(async () => {
    pages = await startPageServer(inject("distDir"), inject("probeDir"));
  });
  afterAll(async () => {
    await pages?.close();
  });
  return {
    origin: () => {
      if (!pages) throw new Error("usePageServer: the page server is not running (read origin inside a test)");
      return pages.origin;
    },
  };
}

export async function openProbe(
  open: (url: string, options?: OpenOptions) => Promise<OpenedPage>,
  origin: string,
  options?: OpenOptions,
): Promise<OpenedPage & { page: Page }> {
  const opened = await open(`${origin}${PROBE_PREFIX}`, options);
  await opened.page.waitForFunction(() => window.probe !== undefined);
  return opened;
}
