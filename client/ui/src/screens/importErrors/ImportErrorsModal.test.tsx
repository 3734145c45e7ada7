import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { EnexErrorDetail } from "../../services/api";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { ImportErrorsModal } from "./ImportErrorsModal";
import { copyAllText, groupWarnings, summaryText } from "./warningGroups";

const warnings: EnexErrorDetail[] = [
  { title: "Zed", message: "bad date", phase: "pass2" },
  { title: "", message: "no title", phase: "" },
  { title: "Alpha", message: "xml parse", phase: "pass1" },
  { title: "Beta", message: "bad media", phase: "pass2" },
];

let writes: string[];
beforeEach(() => {
  writes = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: vi.fn(async (text: string) => void writes.push(text)) },
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

function draw(errors = warnings, notes = 1234, attachments = 0, sourceFile: string | null = null) {
  const { services } = servicesForTest();
  const onClose = vi.fn();
  renderWithServices(
    <ImportErrorsModal errors={errors} notesImported={notes} attachmentsImported={attachments} sourceFile={sourceFile} onClose={onClose} />,
    services,
  );
  return onClose;
}

describe("the rules", () => {
  it("groups by phase in locale order, an empty phase as 'other', items by title", () => {
    expect(groupWarnings(warnings).map((group) => [group.phase, group.items.map((item) => item.title)])).toEqual([
      ["other", [""]],
      ["pass1", ["Alpha"]],
      ["pass2", ["Beta", "Zed"]],
    ]);
  });

  it("copies everything in the order received", () => {
    expect(copyAllText(warnings)).toBe("[pass2] Zed: bad date\n[other] : no title\n[pass1] Alpha: xml parse\n[pass2] Beta: bad media");
  });

  it.each([
    { notes: 1234, attachments: 0, source: null, count: 1, expected: "1,234 notes imported successfully. The following items had issues — they were skipped, but the rest of the import completed normally." },
    { notes: 1, attachments: 2500, source: "clinic.enex", count: 0, expected: "1 note imported successfully (2,500 attachments) from clinic.enex." },
  ])("summary: $expected", ({ notes, attachments, source, count, expected }) => {
    expect(summaryText(notes, attachments, source, count)).toBe(expected);
  });
});

describe("the dialog", () => {
  it("shows the header, chips and rows, an empty title as '(untitled)'", () => {
    draw([warnings[1]!], 1234);
    screen.getByText("Import finished — 1 warning");
    screen.getByText("(untitled)");
    expect(screen.getByText("other · 1").getAttribute("title")).toBe("1 issue in other");
  });

  it("copies an untitled row with its empty title, and everything in the order received", async () => {
    draw();
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((row) => row.children[0]!.textContent)).toEqual(["(untitled)", "Alpha", "Beta", "Zed"]);
    await act(async () => fireEvent.click(rows[0]!.querySelector("button")!));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy all (4)" })));
    expect(writes).toEqual(["[other] : no title", copyAllText(warnings)]);
    expect(screen.getAllByRole("button", { name: "Copied!" })).toHaveLength(2);
  });

  it("keeps a later row's 'Copied!' when an earlier row's timer ends", async () => {
    vi.useFakeTimers();
    draw();
    const buttons = () => screen.getAllByRole("row").slice(1).map((row) => row.querySelector("button")!);
    await act(async () => fireEvent.click(buttons()[1]!));
    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => fireEvent.click(buttons()[2]!));
    await act(async () => vi.advanceTimersByTime(600));
    expect(buttons().map((button) => button.textContent)).toEqual(["Copy", "Copy", "Copied!", "Copy"]);
    await act(async () => vi.advanceTimersByTime(1500));
    expect(buttons().map((button) => button.textContent)).toEqual(["Copy", "Copy", "Copy", "Copy"]);
  });

  it("logs a clipboard failure and changes nothing on screen", async () => {
    (navigator.clipboard.writeText as ReturnType<typeof vi.fn>).mockRejectedValue(new Error("denied"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    draw();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy all (4)" })));
    screen.getByRole("button", { name: "Copy all (4)" });
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[ImportErrorsModal\.copyAll\] clipboard failed Error: denied/));
  });

  it("closes on the backdrop but not on a click inside", () => {
    const onClose = draw();
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".modal-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
