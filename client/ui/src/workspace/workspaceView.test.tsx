import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { notebookSummary, noteSummary } from "../testSupport/workspace";
import { useToastSlot } from "./useToastSlot";
import { initialWorkspaceState, listHeading, noteFilter, workspaceReducer, type SidebarSelection } from "./workspaceState";

afterEach(() => vi.useRealTimers());

it("an earlier toast's timer clears a later toast; a toast without a timer stays", () => {
  vi.useFakeTimers();
  const { result } = renderHook(() => useToastSlot());
  act(() => result.current.show("Deleted 2 note(s)", 2_500));
  act(() => vi.advanceTimersByTime(2_000));
  act(() => result.current.show("Refresh failed: x", 4_500));
  expect(result.current.text).toBe("Refresh failed: x");
  act(() => vi.advanceTimersByTime(500));
  expect(result.current.text).toBeNull();

  act(() => vi.advanceTimersByTime(4_000));
  act(() => result.current.show("Could not lock: Error: x", null));
  act(() => vi.advanceTimersByTime(60_000));
  expect(result.current.text).toBe("Could not lock: Error: x");
});

describe("the list's heading and filter", () => {
  const notebooks = [notebookSummary({ id: 3, name: "SMITH, John" })];
  const tags = [{ id: 4, name: "knee", note_count: 2 }];
  it.each<{ selection: SidebarSelection; search: string; heading: string; filter: object }>([
    { selection: { kind: "templates" }, search: "  smith ", heading: 'Search: "smith"', filter: { notebook_id: null, tag_id: null, search: "smith", templates_only: true } },
    { selection: { kind: "notebook", id: 3 }, search: "  ", heading: "SMITH, John", filter: { notebook_id: 3, tag_id: null, search: null, templates_only: null } },
    { selection: { kind: "notebook", id: 9 }, search: "", heading: "Notebook", filter: { notebook_id: 9, tag_id: null, search: null, templates_only: null } },
    { selection: { kind: "tag", id: 4 }, search: "", heading: "#knee", filter: { notebook_id: null, tag_id: 4, search: null, templates_only: null } },
    { selection: { kind: "tag", id: 8 }, search: "", heading: "#tag", filter: { notebook_id: null, tag_id: 8, search: null, templates_only: null } },
    { selection: { kind: "templates" }, search: "", heading: "Templates", filter: { notebook_id: null, tag_id: null, search: null, templates_only: true } },
    { selection: { kind: "all" }, search: "", heading: "All notes", filter: { notebook_id: null, tag_id: null, search: null, templates_only: null } },
  ])("$heading", ({ selection, search, heading, filter }) => {
    expect(listHeading({ selection, search, notebooks, tags })).toBe(heading);
    expect(noteFilter({ selection, search })).toEqual(filter);
  });
});

describe("a loaded list fixes the selection", () => {
  const listed = [noteSummary({ id: "n-1" }), noteSummary({ id: "n-2" })];
  const base = initialWorkspaceState("card", "light", true);
  it.each([
    { name: "keeps a listed note", start: { selectedNoteId: "n-2" }, notes: listed, selected: "n-2" },
    { name: "selects the first entry otherwise", start: { selectedNoteId: "n-9" }, notes: listed, selected: "n-1" },
    { name: "clears everything for an empty list", start: { selectedNoteId: "n-1" }, notes: [], selected: null },
  ])("$name", ({ start, notes, selected }) => {
    const state = workspaceReducer({ ...base, ...start }, { type: "listLoaded", notes });
    expect(state.selectedNoteId).toBe(selected);
    if (notes.length === 0) expect(state.openNote).toBeNull();
  });

  it("keeps a note opened by a note link until the user chooses in the list or the sidebar", () => {
    let state = workspaceReducer(base, { type: "openLinkedNote", id: "n-linked" });
    state = workspaceReducer(state, { type: "listLoaded", notes: listed });
    expect(state.selectedNoteId).toBe("n-linked");
    state = workspaceReducer(state, { type: "select", selection: { kind: "all" } });
    state = workspaceReducer(state, { type: "listLoaded", notes: listed });
    expect(state.selectedNoteId).toBe("n-1");
  });

  it("a change from another user renames a listed note without re-sorting, and ignores unlisted notes", () => {
    const state = { ...base, notes: listed };
    const renamed = workspaceReducer(state, { type: "noteUpdatedElsewhere", note_id: "n-2", title: "New", updated_at: "2025-04-01T00:00:00Z" });
    expect(renamed.notes.map((note) => [note.id, note.title, note.updated_at])).toEqual([
      ["n-1", "Visit", "2025-03-02T09:00:00Z"],
      ["n-2", "New", "2025-04-01T00:00:00Z"],
    ]);
    const untitled = workspaceReducer(state, { type: "noteUpdatedElsewhere", note_id: "n-2", title: "", updated_at: "2025-04-01T00:00:00Z" });
    expect(untitled.notes[1]!.title).toBe("Visit");
    expect(workspaceReducer(state, { type: "noteUpdatedElsewhere", note_id: "n-9", title: "X", updated_at: "" })).toBe(state);
  });
});
