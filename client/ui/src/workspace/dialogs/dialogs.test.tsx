import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import { deferred } from "../../testSupport/fakeRestApi";
import { makeNotebook } from "../../testSupport/records";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { ConfirmModal } from "./ConfirmModal";
import { ProgressModal, type ProgressState } from "./ProgressModal";
import { RenameNotebookModal } from "../sidebar/RenameNotebookModal";
import { workspacePortsOn } from "../../testSupport/workspace";
import { renameNotebook } from "../flows/notebookFlows";

describe("ConfirmModal", () => {
  it("keeps Retry and the latest error after two failures, never closes itself, and ignores the backdrop while working", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const attempts = [deferred<void>(), deferred<void>()];
    let calls = 0;
    const onConfirm = vi.fn(() => attempts[calls++]!.promise);
    const onCancel = vi.fn();
    const { container } = render(
      <ConfirmModal title="Delete note?" message={["Delete ", { strong: '"<b>A</b>"' }, "?"]} confirmLabel="Delete" destructive onConfirm={onConfirm} onCancel={onCancel} />,
    );
    // The message is data: the emphasised run is bold text, a name that looks like markup stays text.
    const body = container.querySelector(".confirm-body")!;
    expect([body.textContent, [...body.querySelectorAll("strong")].map((bold) => bold.textContent), body.querySelector("b")]).toEqual([
      'Delete "<b>A</b>"?',
      ['"<b>A</b>"'],
      null,
    ]);
    const confirm = screen.getByRole("button", { name: "Delete" });
    // A destructive step starts on Cancel: a stray Enter must not delete.
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    expect(confirm.className).toBe("danger primary-danger");

    fireEvent.click(confirm);
    expect(confirm.textContent).toBe("Working…");
    expect(confirm).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
    fireEvent.click(container.querySelector(".modal-backdrop")!);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).not.toHaveBeenCalled();

    await act(async () => attempts[0]!.reject(new Error("first")));
    expect(confirm.textContent).toBe("Retry");
    expect(container.querySelector(".confirm-error")?.textContent).toBe("⚠ first");

    fireEvent.click(confirm);
    expect(container.querySelector(".confirm-error")).toBeNull();
    await act(async () => attempts[1]!.reject("second, not an Error"));
    expect(confirm.textContent).toBe("Retry");
    expect(container.querySelector(".confirm-error")?.textContent).toBe("⚠ second, not an Error");
    expect(screen.getByRole("dialog", { name: "Delete note?" })).toBeTruthy();
    expect(onConfirm).toHaveBeenCalledTimes(2);
    expect(console.error).toHaveBeenCalledWith("ConfirmModal action failed:", expect.anything());

    fireEvent.click(container.querySelector(".modal-backdrop")!);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("defaults to a primary Confirm and Cancel, focused on Confirm", () => {
    render(<ConfirmModal title="T" message={["m"]} onConfirm={async () => undefined} onCancel={() => undefined} />);
    expect(screen.getByRole("button", { name: "Confirm" }).className).toBe("primary");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Confirm" }));
    expect(screen.getByRole("button", { name: "Cancel" }).className).toBe("ghost");
  });
});

describe("Escape", () => {
  it("closes only the dialog on top, then the one under it", () => {
    const under = vi.fn();
    const top = vi.fn();
    const view = render(
      <>
        <ConfirmModal title="Under" message={["m"]} onConfirm={async () => undefined} onCancel={under} />
        <ConfirmModal title="Top" message={["m"]} destructive onConfirm={async () => undefined} onCancel={top} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect([top.mock.calls.length, under.mock.calls.length]).toEqual([1, 0]);
    view.rerender(<ConfirmModal title="Under" message={["m"]} onConfirm={async () => undefined} onCancel={under} />);
    fireEvent.keyDown(window, { key: "Enter" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect([top.mock.calls.length, under.mock.calls.length]).toEqual([1, 1]);
    view.unmount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(under).toHaveBeenCalledTimes(1);
  });
});

describe("RenameNotebookModal", () => {
  function show(updateNotebook: (id: number, patch: unknown) => unknown) {
    const test = servicesForTest({ updateNotebook, listNotebooks: () => [], listTags: () => [], listTemplates: () => [], listRecentNotes: () => ({ notes: [] }) });
    // The workspace's rename flow over the same facade, as the sidebar hands it down.
    const { ports } = workspacePortsOn(test);
    const onClose = vi.fn();
    const view = renderWithServices(
      <RenameNotebookModal notebookId={7} currentName="SMITH, John" onClose={onClose} onRename={(typed) => renameNotebook(ports, 7, typed, "SMITH, John")} />,
      test.services,
    );
    const field = screen.getByLabelText("New name") as HTMLInputElement;
    const sent = () => test.callsOf("updateNotebook").map((call) => call.args);
    const reloaded = () => test.entries().filter((entry) => entry !== "updateNotebook");
    return { ...test, ...view, field, onClose, sent, reloaded };
  }
  const submit = (field: HTMLInputElement) => fireEvent.submit(field.form!);

  it("opens on the current name, selected, and closes without a request for the same name with blanks", () => {
    const { field, onClose, calls } = show(() => makeNotebook());
    expect(field.value).toBe("SMITH, John");
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "SMITH, John".length]);
    expect(field.maxLength).toBe(120);
    fireEvent.change(field, { target: { value: "  SMITH, John  " } });
    submit(field);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(calls).toEqual([]);
  });

  it("refuses a blank name", () => {
    const { field, container, calls, onClose } = show(() => makeNotebook());
    fireEvent.change(field, { target: { value: "   " } });
    submit(field);
    expect(container.querySelector(".confirm-error")?.textContent).toBe("⚠ Docket name can't be empty.");
    expect(calls).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("sends the trimmed name, awaits the reload of what shows docket names, then closes; while saving everything is disabled", async () => {
    const reply = deferred<ReturnType<typeof makeNotebook>>();
    const { field, sent, reloaded, onClose, container } = show(() => reply.promise);
    fireEvent.change(field, { target: { value: " SMITH, Jon " } });
    submit(field);
    expect(screen.getByRole("button", { name: "Saving…" })).toHaveProperty("disabled", true);
    expect(field.disabled).toBe(true);
    fireEvent.click(container.querySelector(".modal-backdrop")!);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => reply.resolve(makeNotebook({ id: 7, name: "SMITH, Jon" })));
    expect(sent()).toEqual([[7, { name: "SMITH, Jon" }]]);
    expect(reloaded()).toEqual(["listNotebooks", "listTags", "listTemplates", "listRecentNotes"]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the dialog open with the server's message on a conflict", async () => {
    const { field, onClose, reloaded, container } = show(() => {
      throw new ApiRequestError(409, "conflict", "conflict: a notebook with that name already exists");
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fireEvent.change(field, { target: { value: "JONES, Ann" } });
    await act(async () => submit(field));
    expect(container.querySelector(".confirm-error")?.textContent).toBe("⚠ conflict: a notebook with that name already exists");
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", false);
    expect(reloaded()).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("ProgressModal", () => {
  it.each<{ name: string; state: ProgressState; cancel: boolean; stage: string; count: string; width: string; indeterminate: boolean; button: string | null; disabled?: boolean }>([
    { name: "3 of 2", state: { title: "Importing", stage: "reading", current: 3, total: 2 }, cancel: false, stage: "reading", count: "3 / 2  ·  100%", width: "100%", indeterminate: false, button: null },
    { name: "1 of 3", state: { title: "Importing", stage: "linking", current: 1, total: 3 }, cancel: true, stage: "Linking patient masters", count: "1 / 3  ·  33%", width: "33%", indeterminate: false, button: "Cancel", disabled: false },
    { name: "an unknown total", state: { title: "Importing", stage: "starting", current: 0, total: 0 }, cancel: true, stage: "starting", count: "Working…", width: "100%", indeterminate: true, button: "Cancel", disabled: false },
    { name: "cancelling", state: { title: "Importing", stage: "cancelling", current: 1, total: 4 }, cancel: true, stage: "Cancelling…", count: "1 / 4  ·  25%", width: "25%", indeterminate: false, button: "Cancelling…", disabled: true },
  ])("$name", ({ state, cancel, stage, count, width, indeterminate, button, disabled }) => {
    const onCancel = vi.fn();
    const { container } = render(<ProgressModal state={state} onCancel={cancel ? onCancel : undefined} />);
    expect(container.querySelector(".progress-stage")?.textContent).toBe(stage);
    expect(container.querySelector(".progress-count")?.textContent).toBe(count);
    const fill = container.querySelector<HTMLElement>(".progress-fill")!;
    expect(fill.style.width).toBe(width);
    expect(fill.classList.contains("indeterminate")).toBe(indeterminate);
    const buttons = container.querySelectorAll("button");
    expect(buttons.length).toBe(button === null ? 0 : 1);
    if (button !== null) {
      expect(buttons[0]!.textContent).toBe(button);
      expect(buttons[0]!.disabled).toBe(disabled);
    }
    fireEvent.click(container.querySelector(".modal-backdrop")!);
    expect(onCancel).not.toHaveBeenCalled();
  });
});
