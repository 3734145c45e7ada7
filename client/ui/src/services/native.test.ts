import { afterEach, describe, expect, it } from "vitest";

import bridgeCommands from "../../../bridge-commands.json";
import { freshServices, installFakeShell, removeFakeShell } from "../testSupport/fakeShell";

interface BridgeEntry {
  name: string;
  args: string[];
  optionalArgs?: string[];
}
const bridgeTable: { commands: BridgeEntry[]; shellServices: BridgeEntry[] } = bridgeCommands;

afterEach(removeFakeShell);

describe("invokeNative failures", () => {
  it.each([
    { name: "an Error gives its message", rejection: new Error("stat /x: No such file"), text: "stat /x: No such file" },
    { name: "a string stays", rejection: "cannot resolve project directories", text: "cannot resolve project directories" },
    { name: "a number becomes its text", rejection: 42, text: "42" },
    { name: "an object becomes its text", rejection: { reason: 1 }, text: "[object Object]" },
    { name: "undefined becomes its text", rejection: undefined, text: "undefined" },
  ])("$name", async ({ rejection, text }) => {
    installFakeShell({ stat_file_size: { fail: rejection } });
    const { native } = await freshServices();
    await expect(native.statFileSize("/x")).rejects.toBe(text);
  });

  it("rejects outside the shell without calling anything", async () => {
    const { native } = await freshServices();
    expect(native.isInsideShell()).toBe(false);
    const shell = installFakeShell();
    // Decided once per page: a channel that appears later is not used.
    await expect(native.logFilePath()).rejects.toBe(native.NOT_INSIDE_SHELL);
    expect(shell.calls).toEqual([]);
  });

  it("answers with the shell's value", async () => {
    installFakeShell({ stat_file_size: 1234, "dialog.open": ["/a.enex", "/b.enex"] });
    const { native } = await freshServices();
    await expect(native.statFileSize("/x")).resolves.toBe(1234);
    await expect(native.openDialog({ multiple: true })).resolves.toEqual(["/a.enex", "/b.enex"]);
  });
});

describe("an attachment's content crosses the channel as one Base64 text", () => {
  const random = Uint8Array.from({ length: 70_000 }, () => Math.floor(Math.random() * 256));
  it.each([
    { name: "a byte array", bytes: new Uint8Array([104, 105]), text: "aGk=" },
    { name: "a list of numbers", bytes: [0, 1, 255], text: "AAH/" },
    { name: "nothing", bytes: new Uint8Array(), text: "" },
    { name: "70,000 random bytes", bytes: random, text: Buffer.from(random).toString("base64") },
  ])("$name", async ({ bytes, text }) => {
    const shell = installFakeShell({ open_attachment_in_default_app: "/tmp/velmora/x.bin" });
    const { native } = await freshServices();
    await expect(native.openAttachmentInDefaultApp({ filename: "x.bin", mime: "application/octet-stream", bytes })).resolves.toBe("/tmp/velmora/x.bin");
    expect(shell.callsOf("open_attachment_in_default_app")).toEqual([
      { args: { filename: "x.bin", mime: "application/octet-stream", data_base64: text } },
    ]);
  });
});

describe("typed commands follow the shared command table", () => {
  const note = { title: "t", body: "b", attachments: [] };
  // One call per table entry, with every key (optional ones included) given.
  const calls: Record<string, (n: Awaited<ReturnType<typeof freshServices>>["native"]) => Promise<unknown>> = {
    log_frontend: (n) => n.logFrontend({ level: "info", target: "t", message: "m" }),
    log_file_path: (n) => n.logFilePath(),
    open_log_directory: (n) => n.openLogDirectory(),
    pdf_from_html: (n) => n.pdfFromHtml("<p></p>", "/out.pdf"),
    pdf_export_available: (n) => n.pdfExportAvailable(),
    stat_file_size: (n) => n.statFileSize("/x"),
    upload_enex_file: (n) =>
      n.uploadEnexFile({ server_url: "http://s", bearer_token: "t", file_path: "/x.enex", notebook_name: null, job_id: "j" }),
    open_attachment_in_default_app: (n) => n.openAttachmentInDefaultApp({ filename: null, mime: "text/plain", bytes: [104] }),
    export_note_markdown: (n) => n.exportNoteMarkdown(note, "/out.md"),
    export_notebook_markdown: (n) => n.exportNotebookMarkdown({ name: "n", notes: [note] }, "/out"),
    export_vault_markdown: (n) => n.exportVaultMarkdown({ notebooks: [] }, "/out"),
    "dialog.open": (n) =>
      n.openDialog({ multiple: false, directory: false, filters: [{ name: "ENEX", extensions: ["enex"] }], defaultPath: "/", title: "Pick" }),
    "dialog.save": (n) => n.saveDialog({ defaultPath: "/a.md", filters: [], title: "Save" }),
    "notification.is_permission_granted": (n) => n.isNotificationPermissionGranted(),
    "notification.notify": (n) => n.notify("title", "body"),
    "opener.open_url": (n) => n.openUrl("https://example.org"),
    "opener.open_path": (n) => n.openPath("/tmp"),
  };
  const table = [...bridgeTable.commands, ...bridgeTable.shellServices].map((entry) => ({
    name: entry.name,
    keys: [...entry.args, ...(entry.optionalArgs ?? [])].sort(),
  }));

  it("has a typed function for every table entry and no other", () => {
    expect(Object.keys(calls).sort()).toEqual(table.map((entry) => entry.name).sort());
    expect(bridgeTable.commands).toHaveLength(11);
  });

  it.each(table)("$name sends exactly its keys", async ({ name, keys }) => {
    const shell = installFakeShell();
    const { native } = await freshServices();
    await calls[name]!(native);
    expect(shell.calls.map((call) => call.cmd)).toEqual([name]);
    expect(Object.keys(shell.calls[0]!.args).sort()).toEqual(keys);
  });

  it("sends no optional dialog key that was not given", async () => {
    const shell = installFakeShell();
    const { native } = await freshServices();
    await native.saveDialog();
    expect(shell.calls[0]!.args).toEqual({});
  });
});
