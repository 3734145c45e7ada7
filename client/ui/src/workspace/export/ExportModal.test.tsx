import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred } from "../../testSupport/fakeRestApi";
import type { ExportProgress } from "../../services/api";
import { ApiRequestError } from "../../services/rest/ApiRequestError";
import { ExportModal } from "./ExportModal";
import type { ExportScope } from "./exportFormats";
import { ExportServicesContext, type ExportServices } from "./exportServices";

const NOTE: ExportScope = { kind: "note", id: "n-1", title: "Visit" };
const NOTEBOOK: ExportScope = { kind: "notebook", id: 7, name: "A/B: C" };
const VAULT: ExportScope = { kind: "vault" };

type Fake = { [K in keyof ExportServices]: ExportServices[K] } & { calls: string[] };

function fakeServices(overrides: Partial<ExportServices> = {}, api: Partial<ExportServices["api"]> = {}): Fake {
  const calls: string[] = [];
  const record =
    <T,>(name: string, answer: (...args: never[]) => T) =>
    (...args: unknown[]) => {
      calls.push(`${name} ${JSON.stringify(args.filter((arg) => typeof arg !== "function"))}`);
      return (answer as (...a: unknown[]) => T)(...args);
    };
  return {
    calls,
    api: {
      pdfExportAvailable: record("pdfExportAvailable", async () => true),
      exportNote: record("exportNote", async (_id: string, dest: string, format: string) => ({ destination: dest, kind: format })),
      exportNotebook: record("exportNotebook", async (_id: number, dest: string) => ({ destination: dest, kind: "markdown_folder", notes_exported: 3, attachments_copied: 1 })),
      exportMarkdown: record("exportMarkdown", async (dest: string) => ({ destination: dest, notes_exported: 12, attachments_copied: 4 })),
      ...api,
    } as ExportServices["api"],
    openDialog: record("openDialog", async () => "/picked/folder") as ExportServices["openDialog"],
    saveDialog: record("saveDialog", async () => "/picked/file.pdf") as ExportServices["saveDialog"],
    openPath: record("openPath", async () => null) as ExportServices["openPath"],
    openUrl: record("openUrl", async () => null) as ExportServices["openUrl"],
    ...overrides,
  };
}

function show(scope: ExportScope, services: ExportServices) {
  const onDone = vi.fn();
  const onClose = vi.fn();
  const view = render(
    <ExportServicesContext.Provider value={services}>
      <ExportModal scope={scope} onClose={onClose} onDone={onDone} />
    </ExportServicesContext.Provider>,
  );
  return { onDone, onClose, view };
}

const formatLabels = () => Array.from(document.querySelectorAll(".export-format-name")).map((node) => node.textContent);
const primary = () => document.querySelector<HTMLButtonElement>(".popover-actions .primary")!;
const errorLine = () => document.querySelector(".confirm-error")?.textContent ?? null;
const choose = (label: string) => fireEvent.click(screen.getByText(label));

let logged: string[];
beforeEach(() => {
  logged = [];
  for (const level of ["error", "warn", "info"] as const) {
    vi.spyOn(console, level).mockImplementation((...values: unknown[]) => void logged.push(values.map(String).join(" ")));
  }
});
afterEach(cleanup);

describe("formats", () => {
  const never = (): Promise<boolean> => new Promise<boolean>(() => undefined);
  const no = async (): Promise<boolean> => false;
  const yes = async (): Promise<boolean> => true;
  const fails = (): Promise<boolean> => Promise.reject("no shell");
  it.each([
    { scope: NOTE, probe: never, labels: ["Markdown file (.md)", "PDF (.pdf)", "Email as PDF"] },
    { scope: NOTE, probe: no, labels: ["Markdown file (.md)"] },
    { scope: NOTE, probe: fails, labels: ["Markdown file (.md)"] },
    { scope: NOTEBOOK, probe: yes, labels: ["Folder of Markdown files", "PDF (.pdf)", "Email as PDF"] },
    { scope: NOTEBOOK, probe: no, labels: ["Folder of Markdown files"] },
    { scope: VAULT, probe: yes, labels: ["Folder of Markdown files"] },
  ])("$scope.kind, probe answering $probe.name → $labels", async ({ scope, probe, labels }) => {
    show(scope, fakeServices({}, { pdfExportAvailable: probe }));
    await act(async () => undefined);
    expect(formatLabels()).toEqual(labels);
    const active = document.querySelectorAll(".export-format.active input[name='export-format']");
    expect(active).toHaveLength(1);
    expect((active[0] as HTMLInputElement).checked).toBe(true);
  });

  it("a failed probe is logged", async () => {
    show(NOTE, fakeServices({}, { pdfExportAvailable: () => Promise.reject("no shell") }));
    await act(async () => undefined);
    expect(logged).toContain("[ExportModal.pdfAvail] probe failed no shell");
  });

  it.each([
    { scope: NOTE, title: 'Export "Visit"' },
    { scope: { kind: "note", id: "n", title: "" } as ExportScope, title: 'Export "Untitled"' },
    { scope: NOTEBOOK, title: 'Export "A/B: C"' },
    { scope: VAULT, title: "Export all dockets" },
  ])("title $title", ({ scope, title }) => {
    show(scope, fakeServices());
    expect(document.querySelector(".modal.export-modal .modal-header")?.textContent).toBe(title);
  });
});

describe("choosing a destination", () => {
  it.each([
    { name: "a closed folder picker", services: { openDialog: async () => null } },
    { name: "a picker answering a list", services: { openDialog: async () => ["/a", "/b"] } },
  ])("$name leaves the dialog idle without an error", async ({ services }) => {
    const fake = fakeServices(services as Partial<ExportServices>);
    show(NOTEBOOK, fake);
    await act(async () => fireEvent.click(primary()));
    expect(errorLine()).toBeNull();
    expect(primary().disabled).toBe(false);
    expect(fake.calls.filter((call) => call.startsWith("export"))).toEqual([]);
  });

  it("a failing dialog shows its text", async () => {
    show(NOTE, fakeServices({ saveDialog: () => Promise.reject("dialog.save: no portal") }));
    await act(async () => fireEvent.click(primary()));
    expect(errorLine()).toBe("⚠ Could not pick destination: dialog.save: no portal");
  });

  it.each([
    { scope: NOTE, format: "Markdown file (.md)", dialog: `saveDialog [{"defaultPath":"Visit-DATE.md","filters":[{"name":"Markdown","extensions":["md"]}]}]`, run: `exportNote ["n-1","/picked/file.pdf","markdown"]`, message: "markdown → /picked/file.pdf" },
    { scope: NOTE, format: "PDF (.pdf)", dialog: `saveDialog [{"defaultPath":"Visit-DATE.pdf","filters":[{"name":"PDF","extensions":["pdf"]}]}]`, run: `exportNote ["n-1","/picked/file.pdf","pdf"]`, message: "pdf → /picked/file.pdf" },
    { scope: NOTEBOOK, format: "Folder of Markdown files", dialog: `openDialog [{"directory":true,"multiple":false}]`, run: `exportNotebook [7,"/picked/folder","markdown_folder"]`, message: "3 note(s) → /picked/folder" },
    { scope: NOTEBOOK, format: "PDF (.pdf)", dialog: `saveDialog [{"defaultPath":"A_B_ C-DATE.pdf","filters":[{"name":"PDF","extensions":["pdf"]}]}]`, run: `exportNotebook [7,"/picked/file.pdf","pdf"]`, message: "3 note(s) → /picked/file.pdf" },
    { scope: VAULT, format: "Folder of Markdown files", dialog: `openDialog [{"directory":true,"multiple":false}]`, run: `exportMarkdown ["/picked/folder"]`, message: "12 note(s) → /picked/folder" },
  ])("$scope.kind as $format → $message", async ({ scope, format, dialog, run, message }) => {
    const fake = fakeServices();
    const { onDone } = show(scope, fake);
    await act(async () => undefined);
    choose(format);
    await act(async () => fireEvent.click(primary()));
    const today = new Date().toISOString().slice(0, 10);
    expect(fake.calls.slice(1)).toEqual([dialog.replace("DATE", today), run]);
    expect(onDone.mock.calls).toEqual([[message]]);
    expect(screen.getByText("Export complete")).toBeTruthy();
  });
});

describe("while running", () => {
  it("shows progress, and a cancel ends the wait but not the run: no new run until it settles, also in a reopened dialog", async () => {
    const run = deferred<{ destination: string; kind: string; notes_exported: number; attachments_copied: number }>();
    let report: (progress: ExportProgress) => void = () => undefined;
    const fake = fakeServices({}, {
      exportNotebook: (_id, _dest, _format, onProgress) => {
        report = onProgress!;
        return run.promise;
      },
    });
    const first = show(NOTEBOOK, fake);
    await act(async () => fireEvent.click(primary()));
    expect(primary().textContent).toBe("Exporting…");
    expect(primary().disabled).toBe(true);
    expect(document.querySelector(".export-progress")).toBeNull();
    act(() => report({ label: "Loading notes", current: 3, total: 10 }));
    expect(document.querySelector(".export-progress__label")?.textContent).toBe("Loading notes (3 / 10)");
    act(() => report({ label: "Writing files" }));
    expect(document.querySelector(".export-progress__label")?.textContent).toBe("Writing files");

    // The danger-styled cancel only stops the wait.
    const cancel = screen.getByText("Cancel");
    expect(cancel.className).toContain("danger");
    fireEvent.click(document.querySelector(".modal-backdrop")!);
    expect(first.onClose).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(cancel));
    expect(errorLine()).toBe("⚠ Export cancelled.");
    expect(logged.some((line) => line.startsWith("[ExportModal.run] export failed"))).toBe(true);
    expect(primary().textContent).toBe("Exporting…");
    expect(primary().disabled).toBe(true);
    expect(screen.getByText("Cancel").className).not.toContain("danger");
    expect(first.onDone).not.toHaveBeenCalled();

    // Closed and opened again while the cancelled run still writes.
    first.view.unmount();
    show(NOTEBOOK, fake);
    await act(async () => undefined);
    expect(primary().disabled).toBe(true);
    await act(async () => run.resolve({ destination: "/picked/folder", kind: "markdown_folder", notes_exported: 3, attachments_copied: 0 }));
    expect(primary().disabled).toBe(false);
    expect(primary().textContent).toBe("Choose location & export");
  });

  it.each([
    { name: "a native text", failure: "attachment scan.png: base64 decode: bad", shown: "⚠ attachment scan.png: base64 decode: bad", logged: "attachment scan.png" },
    { name: "an error", failure: new Error("PDF render timed out (75s)."), shown: "⚠ PDF render timed out (75s).", logged: "PDF render timed out" },
    {
      name: "a server refusal",
      failure: new ApiRequestError(409, "conflict", "conflict: SMITH, John"),
      shown: "⚠ conflict: SMITH, John",
      logged: "ApiRequestError 409 conflict",
    },
  ])("a failed run ($name) shows its text, logs no patient name and stays open for another try", async ({ failure, shown, logged: line }) => {
    const fake = fakeServices({}, { exportNote: () => Promise.reject(failure) });
    const { onDone } = show(NOTE, fake);
    await act(async () => fireEvent.click(primary()));
    expect(errorLine()).toBe(shown);
    const runLines = logged.filter((text) => text.startsWith("[ExportModal.run] export failed"));
    expect(runLines).toHaveLength(1);
    expect(runLines[0]).toContain(line);
    expect(runLines[0]).not.toContain("SMITH");
    expect(onDone).not.toHaveBeenCalled();
    expect(primary().disabled).toBe(false);
  });
});

describe("the done face", () => {
  it.each([
    { scope: NOTE, format: "Markdown file (.md)", buttons: ["Show in folder", "Compose email…", "Done"], folder: "/picked" },
    { scope: NOTEBOOK, format: "Folder of Markdown files", buttons: ["Show in folder", "Compose email…", "Done"], folder: "/picked/folder" },
  ])("$format: buttons and the folder shown", async ({ scope, format, buttons, folder }) => {
    const fake = fakeServices();
    const { onClose } = show(scope, fake);
    choose(format);
    await act(async () => fireEvent.click(primary()));
    expect(Array.from(document.querySelectorAll(".popover-actions button")).map((b) => b.textContent)).toEqual(buttons);
    await act(async () => fireEvent.click(screen.getByText("Show in folder")));
    expect(fake.calls.at(-1)).toBe(`openPath ${JSON.stringify([folder])}`);
    fireEvent.click(screen.getByText("Done"));
    expect(onClose).toHaveBeenCalled();
  });

  it("shows what the shell refused", async () => {
    show(NOTE, fakeServices({
      saveDialog: async () => "Visit.md",
      openPath: () => Promise.reject("opener.open_path: not a folder: Visit.md"),
      openUrl: () => Promise.reject("refused"),
    }));
    await act(async () => fireEvent.click(primary()));
    await act(async () => fireEvent.click(screen.getByText("Show in folder")));
    expect(errorLine()).toBe("⚠ Could not open folder: opener.open_path: not a folder: Visit.md");
    await act(async () => fireEvent.click(screen.getByText("Compose email…")));
    expect(errorLine()).toMatch(/^⚠ Could not open email client: Could not open your email client\. /);
  });

  it("Email as PDF: reveals the folder and opens the mail before onDone, without a Compose button", async () => {
    const fake = fakeServices();
    const { onDone } = show(NOTE, fake);
    await act(async () => undefined);
    choose("Email as PDF");
    const order: string[] = [];
    onDone.mockImplementation(() => order.push(...fake.calls.map((call) => call.split(" ")[0]!), "onDone"));
    await act(async () => fireEvent.click(primary()));
    expect(order.slice(-4)).toEqual(["exportNote", "openPath", "openUrl", "onDone"]);
    expect(fake.calls.find((call) => call.startsWith("exportNote"))).toContain('"pdf"]');
    expect(screen.getByText(/Your email composer should be open/)).toBeTruthy();
    expect(screen.queryByText("Compose email…")).toBeNull();
  });

  it("Email as PDF whose mail program will not open stays on the done face with the error and no onDone", async () => {
    const fake = fakeServices({ openUrl: () => Promise.reject("refused") });
    const { onDone } = show(NOTE, fake);
    await act(async () => undefined);
    choose("Email as PDF");
    await act(async () => fireEvent.click(primary()));
    expect(onDone).not.toHaveBeenCalled();
    expect(screen.getByText("Export complete")).toBeTruthy();
    expect(errorLine()).toBe(
      "⚠ Could not open your email client. Set a default mail app in your OS settings, or drag the file from the folder we opened into a new email manually.",
    );
    expect(logged.some((line) => line.startsWith("[ExportModal.autoEmail] email composer failed"))).toBe(true);
  });

  it("a run whose dialog was closed still opens the mail; nothing more reaches the dialog", async () => {
    const run = deferred<{ destination: string; kind: string }>();
    const fake = fakeServices({}, { exportNote: () => run.promise });
    const { view, onDone } = show(NOTE, fake);
    await act(async () => undefined);
    choose("Email as PDF");
    await act(async () => fireEvent.click(primary()));
    view.unmount();
    await act(async () => run.resolve({ destination: "/picked/file.pdf", kind: "pdf" }));
    await waitFor(() => expect(fake.calls.some((call) => call.startsWith("openUrl"))).toBe(true));
    expect(onDone).not.toHaveBeenCalled();
  });
});
