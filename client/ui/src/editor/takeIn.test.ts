import { describe, expect, it } from "vitest";

import { takeIn, type TakeInInput } from "./takeIn";

const base: TakeInInput = {
  last: { id: "a", updated_at: "t1" },
  note: { id: "a", updated_at: "t2", body_md: "body" },
  dirty: false,
  documentNoteId: "a",
  lastBody: "body",
  newInstance: false,
};

describe("takeIn", () => {
  it.each<{ name: string; input: Partial<TakeInInput>; expected: ReturnType<typeof takeIn> }>([
    { name: "nothing new", input: { note: { ...base.note, updated_at: "t1" } }, expected: { kind: "nothing" } },
    { name: "same note with edits: only the version", input: { dirty: true }, expected: { kind: "recordVersion" } },
    { name: "same note, body as last loaded or saved: document kept", input: {}, expected: { kind: "takeIn", replaceDocument: false, cursorToEnd: false } },
    {
      name: "same note, body changed elsewhere: document replaced",
      input: { note: { ...base.note, body_md: "theirs" } },
      expected: { kind: "takeIn", replaceDocument: true, cursorToEnd: false },
    },
    {
      name: "another note: replaced, cursor to the end",
      input: { note: { id: "b", updated_at: "t1", body_md: "b" }, documentNoteId: "a" },
      expected: { kind: "takeIn", replaceDocument: true, cursorToEnd: true },
    },
    {
      name: "another note with edits left in the old one: still taken in",
      input: { note: { id: "b", updated_at: "t1", body_md: "b" }, dirty: true },
      expected: { kind: "takeIn", replaceDocument: true, cursorToEnd: true },
    },
    {
      name: "an instance built for this note: its document is current",
      input: { last: { id: "a", updated_at: "t1" }, note: { id: "b", updated_at: "t1", body_md: "b" }, documentNoteId: "b", lastBody: "b", newInstance: true },
      expected: { kind: "takeIn", replaceDocument: false, cursorToEnd: true },
    },
    { name: "the first version", input: { last: null, newInstance: true }, expected: { kind: "takeIn", replaceDocument: false, cursorToEnd: true } },
    {
      name: "a new, empty instance for the same note: the body comes in even with edits pending",
      input: { last: { id: "a", updated_at: "t2" }, dirty: true, lastBody: "", newInstance: true },
      expected: { kind: "takeIn", replaceDocument: true, cursorToEnd: false },
    },
    {
      name: "a new, empty instance for another note: the body comes in",
      input: { note: { id: "b", updated_at: "t1", body_md: "b" }, documentNoteId: "b", lastBody: "", newInstance: true },
      expected: { kind: "takeIn", replaceDocument: true, cursorToEnd: true },
    },
  ])("$name", ({ input, expected }) => {
    expect(takeIn({ ...base, ...input })).toEqual(expected);
  });
});
