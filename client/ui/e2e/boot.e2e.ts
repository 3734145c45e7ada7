import { readFile, readdir } from "node:fs/promises";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";

// Type-only: brings the window.dumpVelmoraCrashes declaration along.
import type {} from "../src/app/boot";
import type { CrashLogEntry } from "../src/services/crashLog";
import { useBrowser } from "./support/browser";
import { appPolicy, startPageServer, type PageServer } from "./support/pageServer";

const distDir = inject("distDir");
const { open } = useBrowser();
let pages: PageServer;

beforeAll(async () => {
  pages = await startPageServer(distDir);
});
afterAll(async () => {
  await pages?.close();
});

describe("the packed page", () => {
  it("holds one script and one style sheet, both in the head, and only #root in the body", async () => {
    const html = await readFile(join(distDir, "index.html"), "utf8");
    const head = html.slice(0, html.indexOf("</head>"));
    const body = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>")).trim();
    expect(head.match(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/g)).toHaveLength(1);
    expect(head.match(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/g)).toHaveLength(1);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(body).toBe('<div id="root"></div>');
    const assets = await readdir(join(distDir, "assets"));
    expect(assets.filter((name) => name.endsWith(".js"))).toHaveLength(1);
    expect(assets.filter((name) => name.endsWith(".css"))).toHaveLength(1);
    const script = await readFile(join(distDir, "assets", assets.find((name) => name.endsWith(".js"))!), "utf8");
    expect(script).not.toContain("__bridgeCalls");
  });

  it.each([
    { name: "inside the shell", bridge: undefined },
    { name: "in an ordinary browser", bridge: false as const },
  ])("boots $name under the shell's policy without a console error", async ({ bridge }) => {
    const response = await fetch(`${pages.origin}/`);
    expect(response.headers.get("content-security-policy")).toBe(appPolicy());
    const { page, errors, bridgeCalls } = await open(`${pages.origin}/`, { bridge });
    await page.locator(".login-screen h2", { hasText: "Connect to clinic server" }).waitFor();
    expect(await page.locator("html").getAttribute("data-theme")).toBe("light");
    expect(errors).toEqual([]);
    if (bridge === false) return;
    const logLines = (await bridgeCalls()).filter((call) => call.cmd === "log_frontend");
    expect(logLines[0]?.args).toMatchObject({ entry: { level: "info", target: "main" } });
    expect((logLines[0]?.args.entry as { message: string }).message).toMatch(/^velmora client booted \{ua=Mozilla\//);
  });

  it("serves the page skeleton for a path that is not packed", async () => {
    const { page } = await open(`${pages.origin}/assets/index-stale000.js/`);
    await page.locator(".login-screen").waitFor();
  });

  it.each<{ name: string; storage: Record<string, string>; heading: string }>([
    { name: "the connect card", storage: {}, heading: "Connect to clinic server" },
    { name: "the sign-in card", storage: { "velmora.connection.v3": JSON.stringify({ baseUrl: "http://127.0.0.1:9" }) }, heading: "Sign in" },
  ])("draws $name within the window, with nothing to scroll", async ({ storage, heading }) => {
    // A page taller than the window scrolls, and WebKitGTK shows its
    // scrollbar at every start, fading for seconds.
    const { page } = await open(`${pages.origin}/`, { storage });
    await page.locator(".login-screen h2", { hasText: heading }).waitFor();
    const overflow = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
    expect(overflow).toBeLessThanOrEqual(0);
  });

  it("applies the saved dark theme", async () => {
    const { page } = await open(`${pages.origin}/`, { storage: { "velmora.theme": "dark" } });
    await page.locator(".login-screen").waitFor();
    expect(await page.locator("html").getAttribute("data-theme")).toBe("dark");
  });

  it("keeps the newest 50 of 60 uncaught errors and logs every one", async () => {
    const { page, bridgeCalls } = await open(`${pages.origin}/`);
    await page.locator(".login-screen").waitFor();
    await page.evaluate(() => {
      for (let i = 0; i < 60; i++) {
        setTimeout(() => {
          throw new Error(`boom${i}`);
        });
      }
    });
    await page.waitForFunction(
      () => (window as unknown as { __bridgeCalls: { args: { entry?: { target: string } } }[] }).__bridgeCalls
        .filter((call) => call.args.entry?.target === "window.error").length >= 60,
    );
    const crashes = await page.evaluate(() => window.dumpVelmoraCrashes!());
    expect(crashes).toHaveLength(50);
    expect(crashes.map((entry: CrashLogEntry) => entry.message)).toEqual(Array.from({ length: 50 }, (_, i) => `boom${i + 10}`));
    for (const entry of crashes) {
      expect(entry).toMatchObject({ kind: "window.error", url: `${pages.origin}/` });
      expect(Date.parse(entry.ts)).not.toBeNaN();
      for (const key of ["userAgent", "filename", "lineno", "colno", "stack"]) expect(entry).toHaveProperty(key);
    }
    const windowErrors = (await bridgeCalls()).filter(
      (call) => (call.args.entry as { target?: string } | undefined)?.target === "window.error",
    );
    expect(windowErrors).toHaveLength(60);
    expect((windowErrors[59]!.args.entry as { message: string }).message).toContain("boom59");
  });
});
