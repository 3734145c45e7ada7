import { Editor, type JSONContent } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";

import { LONG_DOCUMENT_CLASS, LONG_DOCUMENT_SIZE, LongDocument } from "./longDocument";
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
