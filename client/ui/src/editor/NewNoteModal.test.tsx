import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import type { TemplateSummary } from "../services/api";
import { ApiRequestError } from "../services/rest/ApiRequestError";
import { makeListItem, makeNote, makeNotebook } from "../testSupport/records";
import { renderWithServices, servicesForTest } from "../testSupport/services";
import { notebookSummary, workspacePortsOn } from "../testSupport/workspace";
import { createNote } from "../workspace/flows/createFlows";
import { filterTemplates, initialNotebook, NewNoteModal, type NewNoteModalProps } from "./NewNoteModal";

const notebooks = [notebookSummary({ id: 3, name: "Inbox" }), notebookSummary({ id: 4, name: "Ward" })];
const template = (id: string, title: string): TemplateSummary => ({ id, title, snippet: "", thumbnail_rel_path: null, thumbnail_mime: null, updated_at: "" });

/** The dialog with the workspace's creation flow over the same facade; `created` is the note the workspace then opens. */
function setup(props: Partial<NewNoteModalProps> = {}, answers: Parameters<typeof servicesForTest>[0] = {}) {
  const test = servicesForTest({
    listTemplates: async () => [],
    listNotebooks: () => [],
    listTags: () => [],
    listRecentNotes: () => ({ notes: [] }),
    ...answers,
  });
  const workspace = workspacePortsOn(test, { newNote: { kind: props.kind ?? "note", defaultNotebookId: props.defaultNotebookId ?? null } });
  const onClose = vi.fn();
  renderWithServices(
    <NewNoteModal notebooks={notebooks} defaultNotebookId={null} onClose={onClose} onCreate={(request) => createNote(workspace.ports, request)} {...props} />,
    test.services,
  );
  const { calls } = test;
  return { calls, created: () => workspace.state().selectedNoteId, onClose, sent: (entry: string) => calls.filter((call) => call.entry === entry).map((call) => call.args) };
}

const primary = () => document.querySelector(".popover-actions .primary") as HTMLButtonElement;
const error = () => document.querySelector(".new-note-modal .error")?.textContent ?? null;

describe("NewNoteModal", () => {
  it.each([
    { name: "the default docket", given: 4, kind: "note" as const, notebooks: notebooks, chosen: 4 },
    { name: "no default: none for a note", given: null, kind: "note" as const, notebooks: notebooks, chosen: null },
    { name: "no default: the first for a template", given: null, kind: "template" as const, notebooks: notebooks, chosen: 3 },
    { name: "no dockets at all", given: null, kind: "template" as const, notebooks: [], chosen: null },
  ])("chooses $name", ({ given, kind, notebooks, chosen }) => {
    expect(initialNotebook(notebooks, given, kind)).toBe(chosen);
  });

  it("filters templates in lower case anywhere in the title, keeping their order", () => {
    const all = [template("a", "Asthma REVIEW"), template("b", "Knee"), template("c", "Post-op review")];
    expect(filterTemplates(all, " review ").map((entry) => entry.id)).toEqual(["a", "c"]);
    expect(filterTemplates(all, "").map((entry) => entry.id)).toEqual(["a", "b", "c"]);
  });

  it.each([
    { name: "a note without a docket", kind: "note" as const, defaultNotebookId: null, notebooks: notebooks, text: "Pick a docket first." },
    { name: "a template without any docket", kind: "template" as const, defaultNotebookId: null, notebooks: [], text: "Pick a docket first." },
  ])("refuses $name", async ({ kind, defaultNotebookId, notebooks, text }) => {
    const { calls } = setup({ kind, defaultNotebookId, notebooks });
    fireEvent.click(primary());
    expect(error()).toBe(text);
    expect(calls.filter((call) => call.entry !== "listTemplates")).toEqual([]);
  });

  it.each([
    { kind: "note" as const, title: "   ", stored: "Untitled", flag: {} },
    { kind: "template" as const, title: "", stored: "Untitled template", flag: { is_template: true } },
    { kind: "note" as const, title: "  Knee review ", stored: "Knee review", flag: {} },
  ])("creates a $kind titled '$stored' in one request", async ({ kind, title, stored, flag }) => {
    const { sent, created } = setup({ kind, defaultNotebookId: 4 }, { createNote: async () => makeNote({ id: "new-1" }) });
    fireEvent.change(screen.getByPlaceholderText("Auto-derived if blank"), { target: { value: title } });
    await act(async () => fireEvent.click(primary()));
    // The second argument is the create key the facade makes for each create.
    expect(sent("createNote")).toEqual([[{ notebook_id: 4, title: stored, body: "", tags: [], ...flag }, expect.any(String)]]);
    expect(sent("updateNote")).toEqual([]);
    expect(created()).toBe("new-1");
  });

  it("shows a refusal as 'Error: …' and stays open", async () => {
    const { created, onClose, calls } = setup(
      { kind: "template", defaultNotebookId: 4 },
      { createNote: async () => Promise.reject(new ApiRequestError(403, "forbidden", "no write access to notebook")) },
    );
    await act(async () => fireEvent.click(primary()));
    expect(error()).toBe("Error: no write access to notebook");
    expect(created()).toBeNull();
    expect(calls.map((call) => call.entry)).toEqual(["listTemplates", "createNote"]);
    expect(onClose).not.toHaveBeenCalled();
    expect(primary().disabled).toBe(false);
  });

  it("copies a chosen template, leaving a blank title to the facade", async () => {
    const { sent, created } = setup(
      { defaultNotebookId: 4 },
      {
        listTemplates: async () => [makeListItem({ id: "t-1", title: "Knee template", is_template: true })],
        getNote: async () => makeNote({ id: "t-1", title: "Knee template", body: "Body", tags: ["knee"] }),
        getNotebook: async () => makeNotebook({ id: 4, name: "Ward" }),
        createNote: async () => makeNote({ id: "copy-1" }),
      },
    );
    await waitFor(() => screen.getByText("Knee template"));
    expect(primary().textContent).toBe("Create blank");
    fireEvent.click(screen.getByText("Knee template"));
    expect(primary().textContent).toBe("Use template");
    await act(async () => fireEvent.click(primary()));
    const [[body]] = sent("createNote") as [[{ title: string; body: string; tags: string[]; is_template: boolean }]];
    expect(body).toMatchObject({ notebook_id: 4, body: "Body", tags: ["knee"], is_template: false });
    expect(body.title).not.toBe("");
    expect(created()).toBe("copy-1");
  });

  it("asks for a template and a docket before copying", async () => {
    setup({}, { listTemplates: async () => [makeListItem({ id: "t-1", title: "Knee template", is_template: true })] });
    await waitFor(() => screen.getByText("Knee template"));
    fireEvent.click(screen.getByText("Knee template"));
    fireEvent.click(primary());
    expect(error()).toBe("Pick a template and a docket.");
  });

  it.each([
    { name: "no templates", templates: [], filter: "", text: "No templates yet. Use the topbar “New template” option (or right-click any note in the list → Mark as template) to make one." },
    { name: "none passing the filter", templates: [makeListItem({ id: "t-1", title: "Knee", is_template: true })], filter: "hip", text: "No templates match." },
  ])("says so when there are $name", async ({ templates, filter, text }) => {
    setup({}, { listTemplates: async () => templates });
    await act(async () => undefined);
    fireEvent.change(screen.getByPlaceholderText("Filter templates…"), { target: { value: filter } });
    expect(document.querySelector(".template-grid .empty")?.textContent).toBe(text);
    expect(document.querySelector(".tmpl-card.blank .tmpl-thumb")?.textContent).toBe("＋");
  });
});
