import { expect, it } from "vitest";

import { useBrowser } from "./support/browser";
import { PROBE_PREFIX } from "./support/pageServer";
import { usePageServer } from "./support/probePage";

const { open } = useBrowser();
const pages = usePageServer();

const enex = { text: '<?xml version="1.0"?><en-export></en-export>', filename: "clinic.enex" };

it("answers the bridge wrapper from the adapter's table, failures as plain strings", async () => {
  const { page, bridgeCalls } = await open(`${pages.origin()}${PROBE_PREFIX}`, {
    bridge: { enex, failures: { open_log_directory: "could not launch Finder: gone" } },
  });
  await page.waitForFunction(() => window.probe !== undefined);
  const outcomes = await page.evaluate(async () => {
    const { native } = window.probe;
    const settle = (promise: Promise<unknown>) => promise.then((value) => ({ value }), (failure: unknown) => ({ failure }));
    const before = {
      inside: native.isInsideShell(),
      available: await settle(native.pdfExportAvailable()),
      size: await settle(native.statFileSize("/tmp/velmora-test/import.enex")),
      exported: await settle(native.exportNotebookMarkdown({ name: "n", notes: [{ title: "t", body: "", attachments: [] }] }, "/out")),
      opened: await settle(native.openLogDirectory()),
    };
    (window as unknown as { __bridge: { setFailure(cmd: string, text: string): void } }).__bridge.setFailure(
      "log_file_path",
      "cannot resolve project directories",
    );
    return { ...before, path: await settle(native.logFilePath()) };
  });
  expect(outcomes).toEqual({
    inside: true,
    available: { value: true },
    size: { value: new TextEncoder().encode(enex.text).length },
    exported: { value: { destination: "/out", kind: "markdown_folder", notes_exported: 1, attachments_copied: 0 } },
    opened: { failure: "could not launch Finder: gone" },
    path: { failure: "cannot resolve project directories" },
  });
  expect((await bridgeCalls()).map((call) => call.cmd)).toEqual([
    "pdf_export_available",
    "stat_file_size",
    "export_notebook_markdown",
    "open_log_directory",
    "log_file_path",
  ]);
});

it("leaves the page outside the shell when no adapter is injected", async () => {
  const { page } = await open(`${pages.origin()}${PROBE_PREFIX}`, { bridge: false });
  await page.waitForFunction(() => window.probe !== undefined);
  const outcome = await page.evaluate(() =>
    window.probe.native.logFilePath().then(
      () => "resolved",
      (failure: unknown) => failure,
    ),
  );
  expect(outcome).toBe("not running inside the desktop shell");
});
