import { Editor, type JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  drawFirstBlocksOnly,
  FIRST_BLOCKS,
  LONG_DOCUMENT_CLASS,
  LONG_DOCUMENT_SIZE,
  LongDocument,
  showFarBlocksAfterPaint,
} from "./longDocument";
import { buildExtensions } from "./schema/extensions";

const paragraph = (text: string): JSONContent => ({ type: "paragraph", content: [{ type: "text", text }] });
/** Paragraphs of 1,000 characters up to about `size` positions, then a short last one. */
const body = (size: number): JSONContent => ({
  type: "doc",
  content: [...Array.from({ length: Math.ceil(size / 1_002) }, (_, n) => paragraph(`${n} `.padEnd(1_000, "x"))), paragraph("Last line.")],
});

let editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors) editor.destroy();
  editors = [];
  vi.useRealTimers();
});

function editorWith(content: JSONContent): Editor {
  const editor = new Editor({ element: document.createElement("div"), extensions: [...buildExtensions(), LongDocument], content });
  editors.push(editor);
  return editor;
}

/** Presses a key as the page hands it to the editor; true when the editor took it. */
function press(editor: Editor, key: string, modifiers: { shiftKey?: boolean } = {}): boolean {
  const event = new KeyboardEvent("keydown", { key, ctrlKey: true, ...modifiers });
  return editor.view.someProp("handleKeyDown", (handle) => handle(editor.view, event)) ?? false;
}

describe("a long document", () => {
  it.each([
    { name: "a visit note", size: 5_000, long: false },
    { name: "just short of long", size: LONG_DOCUMENT_SIZE - 3_000, long: false },
    { name: "a long record", size: LONG_DOCUMENT_SIZE + 1_000, long: true },
  ])("$name is marked for layout near the view only when long", ({ size, long }) => {
    const editor = editorWith(body(size));
    expect(editor.view.dom.classList.contains(LONG_DOCUMENT_CLASS)).toBe(long);
    expect(editor.view.dom.classList.contains("ProseMirror")).toBe(true);
  });

  it("loses the mark with its long body", () => {
    const editor = editorWith(body(LONG_DOCUMENT_SIZE + 1_000));
    editor.commands.setContent(paragraph("Short now."), { emitUpdate: false });
    expect(editor.view.dom.classList.contains(LONG_DOCUMENT_CLASS)).toBe(false);
  });

  it.each([
    { name: "Ctrl+End puts the caret at the document's end", shiftKey: false, anchor: "end" },
    { name: "Ctrl+Shift+End selects from the caret to the end", shiftKey: true, anchor: "start" },
  ])("$name, past blocks the view has not laid out", ({ shiftKey, anchor }) => {
    const editor = editorWith(body(LONG_DOCUMENT_SIZE + 1_000));
    editor.commands.setTextSelection(1);
    expect(press(editor, "End", { shiftKey })).toBe(true);
    const { selection, doc } = editor.state;
    expect(selection).toBeInstanceOf(TextSelection);
    expect(selection.head).toBe(doc.content.size - 1);
    expect(doc.textBetween(selection.head - "Last line.".length, selection.head)).toBe("Last line.");
    expect(selection.anchor).toBe(anchor === "end" ? selection.head : 1);
  });

  it("leaves Ctrl+End in a short note to the web view", () => {
    const editor = editorWith(body(5_000));
    editor.commands.setTextSelection(1);
    expect(press(editor, "End")).toBe(false);
    expect(editor.state.selection.head).toBe(1);
  });
});

describe("a long note taken in", () => {
  /** An empty editor that takes the body in as the note pane does. */
  function takenIn(content: JSONContent): Editor {
    const editor = editorWith({ type: "doc", content: [{ type: "paragraph" }] });
    const body = editor.schema.nodeFromJSON(content);
    const tr = editor.state.tr.replaceWith(0, editor.state.doc.content.size, body.content);
    editor.view.dispatch(drawFirstBlocksOnly(tr.setSelection(TextSelection.atStart(tr.doc))));
    return editor;
  }
  /** The indexes of the blocks out of the layout. */
  const farBlocks = (editor: Editor) =>
    [...editor.view.dom.children].flatMap((block, index) => (getComputedStyle(block).display === "none" ? [index] : []));
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, n) => from + n);

  it.each([
    { name: "a visit note is drawn whole", size: 5_000, far: () => [] },
    { name: "a long record draws its first blocks", size: 200_000, far: (count: number) => range(FIRST_BLOCKS, count) },
  ])("$name", ({ size, far }) => {
    const editor = takenIn(body(size));
    expect(farBlocks(editor)).toEqual(far(editor.state.doc.childCount));
    expect(editor.state.doc.eq(editor.schema.nodeFromJSON(body(size)))).toBe(true);
  });

  it.each([
    { name: "brings the far blocks in at once, keeping a key typed before", stopFirst: false, far: () => [] },
    { name: "leaves them to the next note when the pane moved on first", stopFirst: true, far: (count: number) => range(FIRST_BLOCKS, count) },
  ])("$name", ({ stopFirst, far }) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const editor = takenIn(body(200_000));
    const count = editor.state.doc.childCount;
    const stop = showFarBlocksAfterPaint(editor);
    editor.commands.insertContentAt(3, "typed");
    if (stopFirst) stop();
    vi.runAllTimers();
    expect(farBlocks(editor)).toEqual(far(count));
    expect(editor.state.doc.child(0).textContent.startsWith("0 typed")).toBe(true);
  });

  it("keeps the same blocks drawn when the user adds one among them", () => {
    const editor = takenIn(body(200_000));
    const count = editor.state.doc.childCount;
    editor.commands.setTextSelection(3);
    editor.commands.splitBlock();
    expect(farBlocks(editor)).toEqual(range(FIRST_BLOCKS + 1, count + 1));
  });

  it("draws the block the caret goes to, and every block on Ctrl+End", () => {
    const editor = takenIn(body(200_000));
    const count = editor.state.doc.childCount;
    editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    expect(farBlocks(editor)).toEqual(range(FIRST_BLOCKS, count - 1));
    editor.commands.setTextSelection(1);
    expect(press(editor, "End")).toBe(true);
    expect(farBlocks(editor)).toEqual([]);
    expect(editor.state.selection.head).toBe(editor.state.doc.content.size - 1);
  });
});
