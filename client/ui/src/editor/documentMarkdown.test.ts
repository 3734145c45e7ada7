import { Editor } from "@tiptap/core";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { htmlToMarkdown } from "../services/conversion/htmlToMarkdown";
import { markdownToHtml } from "../services/conversion/markdownToHtml";
import { installConversionSession } from "../services/conversion/session";
import { CORPUS_SERVER, CORPUS_TOKEN, NOTE_CORPUS } from "../testSupport/noteCorpus";
import { documentMarkdown, WARM_QUIET_MS, warmDocumentMarkdown, warmInSlices } from "./documentMarkdown";
import { buildExtensions } from "./schema/extensions";

const extensions = buildExtensions();
let editors: Editor[] = [];

beforeEach(() => installConversionSession({ authToken: () => CORPUS_TOKEN, serverUrl: () => CORPUS_SERVER }));
afterEach(() => {
  for (const editor of editors) editor.destroy();
  editors = [];
  installConversionSession({ authToken: () => null, serverUrl: () => "" });
});

function editorWith(markdown: string): Editor {
  const editor = new Editor({ extensions, content: markdownToHtml(markdown, CORPUS_SERVER) });
  editors.push(editor);
  return editor;
}

/** What a save stored before blocks were kept: the whole document's HTML converted at once. */
const whole = (editor: Editor) => htmlToMarkdown(editor.getHTML());
const kept = (editor: Editor) => documentMarkdown(editor.state.doc, editor.schema);

/** The position just inside the end of the top-level block at `index`. */
function endOfBlock(editor: Editor, index: number): number {
  let position = 0;
  for (let at = 0; at < index; at++) position += editor.state.doc.child(at).nodeSize;
  return position + editor.state.doc.child(index).nodeSize - 1;
}

const insertText = (text: string, position: (editor: Editor) => number) => (editor: Editor) => {
  editor.view.dispatch(editor.state.tr.insertText(text, position(editor)));
};
const image = (src: string) => ({ type: "image", attrs: { src: `${CORPUS_SERVER}api/attachments/${src}?token=t`, alt: "scan" } });

/** Visits, an image after a paragraph, a table, a checklist and a code block: every kind of block the schema draws. */
const RECORD =
  "# Visit\n\nPain **worse** at night, see [[Plan|0f1e2d3c-aaaa]].\n\nSeen again\n\n![scan](att://12)\n\n" +
  NOTE_CORPUS.find((note) => note.name === "an editor table")!.markdown +
  "\n\n- [x] done\n- [ ] todo\n  - [ ] nested\n\n-   one\n-   two\n\n> quoted\n\n```\nlet x = 1;\n```\n\n* * *\n\nLast line";

describe("a document's Markdown kept per block", () => {
  it.each(NOTE_CORPUS)("$name: the same bytes as the whole conversion", ({ markdown }) => {
    const editor = editorWith(markdown);
    expect(kept(editor)).toBe(whole(editor));
  });

  it.each([
    { name: "a key typed in a middle block", edit: insertText("x", (editor) => endOfBlock(editor, 1)) },
    { name: "markup typed as text", edit: insertText(" <b>not bold</b> & *x* [y]", (editor) => endOfBlock(editor, 1)) },
    { name: "a blank ending the block before an image", edit: insertText(" ", (editor) => endOfBlock(editor, 2)) },
    {
      name: "an image put after a block ending in a blank",
      edit: (editor: Editor) => {
        insertText(" ", (e) => endOfBlock(e, 1))(editor);
        editor.commands.insertContentAt(endOfBlock(editor, 1) + 1, image("40"));
      },
    },
    {
      name: "the image after a block ending in a blank taken away",
      edit: (editor: Editor) => {
        insertText(" ", (e) => endOfBlock(e, 2))(editor);
        const from = endOfBlock(editor, 2) + 1;
        editor.view.dispatch(editor.state.tr.delete(from, from + editor.state.doc.child(3).nodeSize));
      },
    },
    {
      name: "an image right after an image",
      edit: (editor: Editor) => editor.commands.insertContentAt(endOfBlock(editor, 3) + 1, image("41")),
    },
    { name: "an image first and last", edit: (editor: Editor) => {
        editor.commands.insertContentAt(editor.state.doc.content.size, image("42"));
        editor.commands.insertContentAt(0, image("43"));
      } },
    {
      name: "a block split in two",
      edit: (editor: Editor) => {
        editor.commands.setTextSelection(endOfBlock(editor, 1) - 5);
        editor.commands.splitBlock();
      },
    },
    {
      name: "two blocks joined",
      edit: (editor: Editor) => {
        const end = endOfBlock(editor, 1);
        editor.view.dispatch(editor.state.tr.delete(end, end + 3));
      },
    },
    {
      name: "a cell of the table typed in",
      edit: (editor: Editor) => {
        let cell = 0;
        editor.state.doc.descendants((node, position) => {
          if (cell === 0 && node.type.name === "tableCell") cell = position + 2;
        });
        insertText("more ", () => cell)(editor);
      },
    },
    {
      name: "a nested checklist item ticked",
      edit: (editor: Editor) => {
        editor.state.doc.descendants((node, position) => {
          if (node.type.name === "taskItem" && node.textContent === "nested") {
            editor.view.dispatch(editor.state.tr.setNodeMarkup(position, undefined, { checked: true }));
          }
        });
      },
    },
    { name: "the cut mark typed as text", edit: insertText("a \uFDD0 b", (editor) => endOfBlock(editor, 0)) },
    { name: "a new first block", edit: (editor: Editor) => editor.commands.insertContentAt(0, { type: "paragraph", content: [{ type: "text", text: "Top" }] }) },
    { name: "the last block emptied", edit: (editor: Editor) => {
        const last = editor.state.doc.childCount - 1;
        const end = endOfBlock(editor, last);
        editor.view.dispatch(editor.state.tr.delete(end - editor.state.doc.child(last).content.size, end));
      } },
    { name: "the whole document replaced", edit: (editor: Editor) => editor.commands.setContent(markdownToHtml("Only *this*\n\n![a](att://3)", CORPUS_SERVER)) },
    {
      name: "the session's server changed between saves",
      edit: () => installConversionSession({ authToken: () => CORPUS_TOKEN, serverUrl: () => "http://other.test:8443/" }),
    },
  ])("after $name: the same bytes as the whole conversion", ({ edit }) => {
    const editor = editorWith(RECORD);
    expect(kept(editor)).toBe(whole(editor));
    edit(editor);
    expect(kept(editor)).toBe(whole(editor));
  });

  it("warmed a little at a time, gives the same bytes, before and after an edit", () => {
    const editor = editorWith(Array.from({ length: 40 }, (_, visit) => `## Visit ${visit}\n\n${RECORD}`).join("\n\n"));
    let passes = 0;
    // A deadline already passed still converts nothing: one pass per call when it lies ahead.
    expect(warmDocumentMarkdown(editor.state.doc, editor.schema, 0)).toBe(false);
    while (!warmDocumentMarkdown(editor.state.doc, editor.schema, performance.now() + 1)) passes++;
    expect(passes).toBeGreaterThan(0);
    expect(kept(editor)).toBe(whole(editor));
    insertText("typed", (e) => endOfBlock(e, 7))(editor);
    expect(kept(editor)).toBe(whole(editor));
  });

  it("in the background, waits while the user types, then finishes; a save before then gives the same bytes", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const body = Array.from({ length: 40 }, (_, visit) => `## Visit ${visit}\n\n${RECORD}`).join("\n\n");
      const allKnown = (editor: Editor) => warmDocumentMarkdown(editor.state.doc, editor.schema, 0);
      const typing = editorWith(body);
      const stop = warmInSlices(typing);
      insertText("a", (e) => endOfBlock(e, 3))(typing);
      vi.advanceTimersByTime(WARM_QUIET_MS - 1);
      insertText("b", (e) => endOfBlock(e, 3))(typing);
      vi.advanceTimersByTime(WARM_QUIET_MS - 1);
      expect(allKnown(typing)).toBe(false);
      vi.advanceTimersByTime(60_000);
      expect(allKnown(typing)).toBe(true);
      expect(kept(typing)).toBe(whole(typing));
      stop();

      // Some blocks warmed, then a key: the save comes while the rest waits.
      const saved = editorWith(body);
      const stopSaved = warmInSlices(saved);
      warmDocumentMarkdown(saved.state.doc, saved.schema, performance.now() + 1);
      insertText("typed", (e) => endOfBlock(e, 7))(saved);
      expect(kept(saved)).toBe(whole(saved));
      stopSaved();
    } finally {
      vi.useRealTimers();
    }
  });
});
