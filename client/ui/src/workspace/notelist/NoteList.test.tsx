import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { ServicesProvider } from "../../shared/services";
import { deferred, type RestAnswers } from "../../testSupport/fakeRestApi";
import { makeNote } from "../../testSupport/records";
import { renderWithServices, servicesForTest } from "../../testSupport/services";
import { noteSummary } from "../../testSupport/workspace";
import { EMPTY_LIST_TEXT, NoteList, type NoteListProps } from "./NoteList";

const master = noteSummary({ id: "m", title: "SMITH, John", notebook_name: "SMITH, John" });
const visit1 = noteSummary({ id: "v1", title: "Visit 1", notebook_name: "SMITH, John" });
const visit2 = noteSummary({ id: "v2", title: "", notebook_name: "SMITH, John", is_template: true });
const visit3 = noteSummary({ id: "v3", title: "Visit 3", notebook_name: "JONES, Ann", snippet: "…left <b>knee</b> pain…" });

function show(overrides: Partial<NoteListProps> = {}, answers: RestAnswers = {}) {
  const test = servicesForTest({ updateNote: (id) => makeNote({ id }), ...answers });
  const props: NoteListProps = {
    notes: [master, visit1, visit2, visit3],
    selectedId: null,
    onSelect: vi.fn(),
    title: "SMITH, John",
    viewMode: "card",
    onChangeViewMode: vi.fn(),
    pinnedNoteId: "m",
    onDeleteNotes: vi.fn(),
    onSetTemplateMark: vi.fn(),
    ...overrides,
  };
  const view = renderWithServices(<NoteList {...props} />, test.services);
  const rerender = (next: Partial<NoteListProps>) =>
    view.rerender(
      <ServicesProvider services={test.services}>
        <NoteList {...props} {...next} />
      </ServicesProvider>,
    );
  return { ...test, ...view, props, rerender };
}

const entries = (container: HTMLElement) =>
  [...container.querySelectorAll(".note-card, .note-row")].map((entry) => entry.querySelector(".card-title, .row-title")!.textContent);
const bin = () => screen.getByText((_, element) => element?.tagName === "BUTTON" && (element.textContent ?? "").startsWith("🗑")) as HTMLButtonElement;
const enterSelect = () => fireEvent.click(screen.getByRole("button", { name: "Select notes" }));

describe("NoteList entries", () => {
  it.each(["card", "list"] as const)("shows titles, pills, excerpts and the pinned master in %s view", (viewMode) => {
    const { container } = show({ viewMode, showNotebookPill: true });
    expect(container.querySelector(".header .count")?.textContent).toBe("4");
    const pinned = container.querySelector(".pinned-master")!;
    expect(pinned.getAttribute("title")).toBe("Patient master — always visible while you scroll the visit history");
    expect(pinned.textContent).toContain("★");
    expect(pinned.textContent).toContain("Patient master");
    expect(entries(container)).toEqual(["Visit 1", "Untitledtemplate", "Visit 3"].map((title) => (viewMode === "card" ? title.replace("template", "") : title)));
    const snippets = [...container.querySelectorAll(".card-snippet, .row-snippet")].map((snippet) => snippet.textContent);
    expect(snippets).toEqual(["—", "—", "…left knee pain…"]);
    expect([...container.querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["knee"]);
    expect([...container.querySelectorAll(".notebook-pill")].map((pill) => pill.textContent)).toEqual(["SMITH, John", "SMITH, John", "JONES, Ann"]);
    const templatePill = screen.getByTitle("Template");
    expect(templatePill.textContent).toBe("template");
    expect(screen.getByRole("button", { name: "Actions for Untitled" }).title).toBe("More actions");
  });

  it("names pills from the listed dockets, and draws none for a docket not listed yet instead of a stand-in", () => {
    const early = noteSummary({ id: "e", title: "Visit 4", notebook_id: 27, notebook_name: "Notebook #27" });
    const long = "GARCÍA-LÓPEZ, María ".repeat(6).trim();
    const { container, rerender } = show({ notes: [early], pinnedNoteId: null, showNotebookPill: true, notebookNames: new Map() });
    expect(container.querySelector(".notebook-pill")).toBeNull();
    rerender({ notebookNames: new Map([[27, long]]) });
    const pill = container.querySelector(".notebook-pill")!;
    expect([pill.textContent, pill.getAttribute("title")]).toEqual([long, long]);
  });

  it("draws no pills without showNotebookPill and the empty text only when there is nothing, master included", () => {
    const { container, rerender } = show({ notes: [master] });
    expect(container.querySelector(".notebook-pill")).toBeNull();
    expect(container.querySelector(".pinned-master")).not.toBeNull();
    expect(screen.queryByText(EMPTY_LIST_TEXT)).toBeNull();
    rerender({ notes: [] });
    expect(screen.getByText("No notes here yet. Use the topbar “New note” button to add one.")).toBeTruthy();
  });

  it("selects on click and on Enter, marks the selected entry and the master, and switches the view", () => {
    const { container, props } = show({ selectedId: "m" });
    expect(container.querySelector(".pinned-master.active")).not.toBeNull();
    fireEvent.click(screen.getByText("Visit 1"));
    fireEvent.keyDown(screen.getByText("Visit 3").closest(".note-card")!, { key: "Enter" });
    expect(vi.mocked(props.onSelect).mock.calls).toEqual([["v1"], ["v3"]]);
    fireEvent.click(screen.getByRole("button", { name: "List view" }));
    expect(props.onChangeViewMode).toHaveBeenCalledWith("list");
    expect(screen.getByRole("button", { name: "Card view" }).className).toBe("active");
  });
});

describe("NoteList select mode", () => {
  it("counts the master in the header while All leaves it out; a click on the master still selects it", () => {
    const { container, props } = show();
    enterSelect();
    fireEvent.click(screen.getByTitle("Select all visible"));
    expect(bin().textContent).toBe("🗑 3");
    expect(bin().title).toBe("Delete 3 selected note(s)");
    fireEvent.click(container.querySelector(".pinned-master")!);
    expect(props.onSelect).toHaveBeenCalledWith("m");
    expect(bin().textContent).toBe("🗑 3");
    expect(container.querySelectorAll(".note-card.active")).toHaveLength(3);
  });

  it("toggles once per checkbox click, hands the chosen ids over and leaves select mode", () => {
    const { container, props } = show();
    expect(bin).toThrow();
    enterSelect();
    expect([bin().disabled, bin().textContent]).toEqual([true, "🗑 "]);
    const boxes = container.querySelectorAll<HTMLInputElement>(".note-check");
    fireEvent.click(boxes[0]!);
    expect(boxes[0]!.checked).toBe(true);
    fireEvent.click(screen.getByText("Visit 3"));
    expect(bin().textContent).toBe("🗑 2");
    expect(props.onSelect).not.toHaveBeenCalled();
    fireEvent.click(bin());
    expect(props.onDeleteNotes).toHaveBeenCalledWith(["v1", "v3"]);
    expect(container.querySelector(".note-check")).toBeNull();
    enterSelect();
    expect(bin().textContent).toBe("🗑 ");
    fireEvent.click(screen.getByTitle("Cancel"));
    expect(screen.getByRole("button", { name: "Select notes" })).toBeTruthy();
  });

  it("drops chosen notes that leave the list, so the bin counts and deletes only what is shown", () => {
    const { props, rerender } = show();
    enterSelect();
    fireEvent.click(screen.getByTitle("Select all visible"));
    rerender({ notes: [master, visit3] });
    expect(bin().textContent).toBe("🗑 1");
    rerender({ notes: [master, visit1, visit2, visit3] });
    expect(bin().textContent).toBe("🗑 1");
    fireEvent.click(bin());
    expect(props.onDeleteNotes).toHaveBeenCalledWith(["v3"]);
  });

  it("offers no select mode without onDeleteNotes", () => {
    show({ onDeleteNotes: undefined });
    expect(screen.queryByRole("button", { name: "Select notes" })).toBeNull();
  });
});

describe("NoteList patient master offer", () => {
  it("ignores a second press while busy and leaves the busy state even when creation fails", async () => {
    const run = deferred<void>();
    const onGenerateMaster = vi.fn(() => run.promise);
    show({ notes: [visit1], pinnedNoteId: null, onGenerateMaster });
    const cta = screen.getByTitle("Create patient master") as HTMLButtonElement;
    expect(cta.textContent).toBe("＋ Starter template with patient details + visit history");
    fireEvent.click(cta);
    fireEvent.click(cta);
    expect(onGenerateMaster).toHaveBeenCalledTimes(1);
    expect([cta.title, cta.disabled]).toEqual(["Creating master…", true]);
    await act(async () => run.reject(new Error("no")));
    expect([cta.title, cta.disabled]).toEqual(["Create patient master", false]);
  });

  it("gives way to the pinned master once the list holds it", () => {
    const { container, rerender } = show({ notes: [visit1], pinnedNoteId: null, onGenerateMaster: vi.fn(async () => undefined) });
    expect(container.querySelector(".pinned-master")).toBeNull();
    rerender({ notes: [master, visit1], pinnedNoteId: "m", onGenerateMaster: undefined });
    expect(container.querySelector(".pinned-master-cta")).toBeNull();
    expect(container.querySelector(".pinned-master .pin-title")?.textContent).toBe("SMITH, John");
  });
});

describe("NoteList note menu", () => {
  const openMenuOf = (title: string) => fireEvent.click(screen.getByRole("button", { name: `Actions for ${title}` }));

  it("opens from ⋯ without selecting, with its items in order", () => {
    const { props } = show();
    openMenuOf("Visit 1");
    expect(props.onSelect).not.toHaveBeenCalled();
    const menu = screen.getByRole("menu");
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["👤Share…", "▤Mark as template", "×Delete"]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Delete" }));
    expect(props.onDeleteNotes).toHaveBeenCalledWith(["v1"]);
  });

  it("disables Delete without onDeleteNotes", () => {
    show({ onDeleteNotes: undefined });
    openMenuOf("Visit 1");
    expect(screen.getByRole("menuitem", { name: "Delete" })).toHaveProperty("disabled", true);
  });

  it.each([
    { title: "Visit 1", label: "Mark as template", flag: true },
    { title: "Untitled", label: "Unmark as template", flag: false },
  ])("$label asks the main view for the mark $flag and sends nothing itself", async ({ title, label, flag }) => {
    const { calls, props } = show();
    openMenuOf(title);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: label })));
    expect(vi.mocked(props.onSetTemplateMark).mock.calls.map(([note, mark]) => [note.title || "Untitled", mark])).toEqual([[title, flag]]);
    expect(calls).toEqual([]);
  });

  it("opens at the pointer on a right click, but not in select mode", () => {
    show();
    const card = screen.getByText("Visit 3").closest(".note-card")!;
    fireEvent.contextMenu(card, { clientX: 10, clientY: 20 });
    expect(screen.getByRole("menu").style.left).toBe("10px");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    enterSelect();
    fireEvent.contextMenu(card);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
