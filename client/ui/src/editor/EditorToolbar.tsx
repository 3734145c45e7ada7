// The toolbar: one table of buttons, drawn in groups with a separator
// between them. The table-only buttons show while the cursor is in a table.

import type { Editor } from "@tiptap/core";
import { useEditorState } from "@tiptap/react";
import { Fragment, useState, type KeyboardEvent, type ReactNode } from "react";

export interface ToolbarActions {
  toggleTextColour(): void;
  toggleCellFill(): void;
  openLinkPicker(): void;
  chooseFiles(): void;
}

export interface ToolbarContext {
  editor: Editor;
  actions: ToolbarActions;
  inTable: boolean;
}

export interface ToolbarButton {
  label: string;
  title?: string | ((inTable: boolean) => string);
  isActive?: (editor: Editor) => boolean;
  run: (context: ToolbarContext) => void;
  tableOnly?: boolean;
}

const chain = (editor: Editor) => editor.chain().focus();
const active = (name: string, attributes?: Record<string, unknown>) => (editor: Editor) => editor.isActive(name, attributes);
const aligned = (alignment: string) => (editor: Editor) => editor.isActive({ textAlign: alignment });
const align = (alignment: string) => ({ editor }: ToolbarContext) => void chain(editor).setTextAlign(alignment).run();

export const TOOLBAR_GROUPS: ToolbarButton[][] = [
  [
    { label: "B", title: "Bold", isActive: active("bold"), run: ({ editor }) => void chain(editor).toggleBold().run() },
    { label: "I", title: "Italic", isActive: active("italic"), run: ({ editor }) => void chain(editor).toggleItalic().run() },
    { label: "U", title: "Underline", isActive: active("underline"), run: ({ editor }) => void chain(editor).toggleUnderline().run() },
    { label: "S", title: "Strikethrough", isActive: active("strike"), run: ({ editor }) => void chain(editor).toggleStrike().run() },
    { label: "A", title: "Text color", run: ({ actions }) => actions.toggleTextColour() },
    { label: "</>", title: "Code", isActive: active("code"), run: ({ editor }) => void chain(editor).toggleCode().run() },
  ],
  ([1, 2, 3] as const).map((level) => ({
    label: `H${level}`,
    isActive: active("heading", { level }),
    run: ({ editor }: ToolbarContext) => void chain(editor).toggleHeading({ level }).run(),
  })),
  [
    { label: "•", title: "Bullet list", isActive: active("bulletList"), run: ({ editor }) => void chain(editor).toggleBulletList().run() },
    { label: "1.", title: "Numbered list", isActive: active("orderedList"), run: ({ editor }) => void chain(editor).toggleOrderedList().run() },
    { label: "☑", title: "Checklist", isActive: active("taskList"), run: ({ editor }) => void chain(editor).toggleTaskList().run() },
  ],
  [
    { label: "❝", title: "Quote", isActive: active("blockquote"), run: ({ editor }) => void chain(editor).toggleBlockquote().run() },
    { label: "—", title: "Horizontal rule", run: ({ editor }) => void chain(editor).setHorizontalRule().run() },
  ],
  [
    { label: "⇤", title: "Align left", isActive: aligned("left"), run: align("left") },
    { label: "↔", title: "Align center", isActive: aligned("center"), run: align("center") },
    { label: "⇥", title: "Align right", isActive: aligned("right"), run: align("right") },
    { label: "≡", title: "Justify", isActive: aligned("justify"), run: align("justify") },
  ],
  [
    {
      label: "⊞",
      title: (inTable) => (inTable ? "Delete this table" : "Insert table"),
      run: ({ editor, inTable }) =>
        void (inTable ? chain(editor).deleteTable() : chain(editor).insertTable({ rows: 3, cols: 3, withHeaderRow: true })).run(),
    },
    { label: "🎨", title: "Cell color", tableOnly: true, run: ({ actions }) => actions.toggleCellFill() },
    { label: "↤+", title: "Insert column before", tableOnly: true, run: ({ editor }) => void chain(editor).addColumnBefore().run() },
    { label: "+↦", title: "Insert column after", tableOnly: true, run: ({ editor }) => void chain(editor).addColumnAfter().run() },
    { label: "↥+", title: "Insert row above", tableOnly: true, run: ({ editor }) => void chain(editor).addRowBefore().run() },
    { label: "+↧", title: "Insert row below", tableOnly: true, run: ({ editor }) => void chain(editor).addRowAfter().run() },
    { label: "−↔", title: "Delete column", tableOnly: true, run: ({ editor }) => void chain(editor).deleteColumn().run() },
    { label: "−↕", title: "Delete row", tableOnly: true, run: ({ editor }) => void chain(editor).deleteRow().run() },
    { label: "🗑", title: "Delete the entire table", tableOnly: true, run: ({ editor }) => void chain(editor).deleteTable().run() },
  ],
  [
    { label: "🔗", title: "Link to another note", run: ({ actions }) => actions.openLinkPicker() },
    { label: "📎", title: "Attach file (image, PDF, doc, …) — also accepts drag-and-drop", run: ({ actions }) => actions.chooseFiles() },
  ],
];

export interface EditorToolbarProps {
  editor: Editor;
  actions: ToolbarActions;
  /** Popovers drawn under their button, by the button's label. */
  popovers?: Partial<Record<string, ReactNode>>;
}

const ALL_BUTTONS = TOOLBAR_GROUPS.flat();

export function EditorToolbar({ editor, actions, popovers = {} }: EditorToolbarProps) {
  const [roving, setRoving] = useState(0);
  // Read after each transaction, drawn again only when one of them changed:
  // the editor itself is not drawn again for a keystroke.
  const { inTable, active } = useEditorState({
    editor,
    selector: ({ editor: current }) => ({
      inTable: current.isActive("table"),
      active: ALL_BUTTONS.map((button) => button.isActive?.(current) ?? false),
    }),
  });
  const context: ToolbarContext = { editor, actions, inTable };
  const groups = TOOLBAR_GROUPS.map((group) => group.filter((button) => inTable || !button.tableOnly));
  // One Tab stop for the whole toolbar (the one last used); arrows, Home and End move inside it.
  const shown = groups.flat();
  const tabStop = Math.min(roving, shown.length - 1);
  const walk = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (step === undefined && event.key !== "Home" && event.key !== "End") return;
    const items = [...event.currentTarget.querySelectorAll<HTMLButtonElement>("button[data-toolbar-item]")];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (at === -1) return;
    event.preventDefault();
    const next = event.key === "Home" ? 0 : event.key === "End" ? items.length - 1 : (at + step! + items.length) % items.length;
    items[next]!.focus();
  };
  return (
    <div className="editor-toolbar" role="toolbar" aria-label="Formatting" onKeyDown={walk}>
      {groups.map((group, index) => (
        <Fragment key={index}>
          {index > 0 && <span className="sep" aria-hidden="true" />}
          {group.map((button) => {
            const title = typeof button.title === "function" ? button.title(inTable) : button.title;
            const popover = popovers[button.label];
            const element = (
              <button
                key={button.label}
                type="button"
                // No tooltip while its popover is open: it would lie over the first swatches.
                title={popover ? undefined : title}
                aria-label={title}
                data-toolbar-item=""
                tabIndex={shown.indexOf(button) === tabStop ? 0 : -1}
                onFocus={() => setRoving(shown.indexOf(button))}
                className={active[ALL_BUTTONS.indexOf(button)] ? "is-active" : undefined}
                // Keeps the document's selection (and focus) while the pointer presses a button.
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => button.run(context)}
              >
                {button.label}
              </button>
            );
            return popover === undefined ? (
              element
            ) : (
              <span key={button.label} className="popover-anchor">
                {element}
                {popover}
              </span>
            );
          })}
        </Fragment>
      ))}
    </div>
  );
}
