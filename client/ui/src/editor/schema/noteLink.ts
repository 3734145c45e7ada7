// A link to another note: `<a class="note-link" data-note-id="…" href="#">`.
// The standard link mark also reads `a[href]` and opens what is clicked with
// window.open; a note link read as a plain link would lose its id (and be
// saved as "[title](#)"), and a click on one would open a second copy of the
// page. So this mark's parse rule is tried before the link's, and its click
// handling runs before the link's and claims every click inside a note link.
// What a click opens is the caller's: the editor hands the id to `onOpen`.

import { Mark, mergeAttributes } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

export interface NoteLinkOptions {
  /**
   * Attributes added to every rendered note link.
   * @default {}
   * @example { title: "Open the linked note" }
   */
  HTMLAttributes: Record<string, unknown>;
  /**
   * Called with the linked note's id when a note link is clicked.
   * @default () => {}
   * @example (noteId) => workspace.open(noteId)
   */
  onOpen: (noteId: string) => void;
}

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    noteLink: {
      /**
       * Inserts the text carrying a link to the note, then a blank.
       * @example editor.commands.insertNoteLink({ noteId: "6f1c…", text: "Plan" })
       */
      insertNoteLink: (attributes: { noteId: string; text: string }) => ReturnType;
    };
  }
}

/** Above the standard link mark's 1000, so parse rules and click handling come first. */
export const NOTE_LINK_PRIORITY = 1100;

/** The note link that holds the event's target, inside this editor only. */
function noteLinkAt(view: EditorView, target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const link = target.closest<HTMLElement>("a[data-note-id]");
  return link !== null && view.dom.contains(link) ? link : null;
}

export const NoteLink = Mark.create<NoteLinkOptions>({
  name: "noteLink",
  priority: NOTE_LINK_PRIORITY,
  inclusive: false,

  addOptions() {
    return { HTMLAttributes: {}, onOpen: () => undefined };
  },

  addAttributes() {
    return {
      noteId: {
        default: null,
        parseHTML: (element) => element.getAttribute("data-note-id"),
        renderHTML: (attributes) => (attributes.noteId ? { "data-note-id": attributes.noteId } : {}),
      },
    };
  },

  parseHTML() {
    // A rule priority above the default 50 that the link's rule has.
    return [{ tag: "a.note-link[data-note-id]", priority: 100 }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["a", mergeAttributes(this.options.HTMLAttributes, HTMLAttributes, { class: "note-link", href: "#" }), 0];
  },

  addCommands() {
    return {
      insertNoteLink:
        ({ noteId, text }) =>
        ({ commands }) =>
          commands.insertContent([
            { type: "text", text, marks: [{ type: this.name, attrs: { noteId } }] },
            { type: "text", text: " " },
          ]),
    };
  },

  addProseMirrorPlugins() {
    const { options } = this;
    return [
      new Plugin({
        key: new PluginKey("noteLinkClick"),
        props: {
          // The link mark's handler acts on mouse-up; claiming it here keeps
          // window.open from running for a note link.
          handleClick: (view, _pos, event) => noteLinkAt(view, event.target) !== null,
          handleDOMEvents: {
            click: (view, event) => {
              const link = noteLinkAt(view, event.target);
              const noteId = link?.getAttribute("data-note-id");
              if (!link || !noteId) return false;
              event.preventDefault();
              event.stopPropagation();
              options.onOpen(noteId);
              return true;
            },
          },
        },
      }),
    ];
  },
});
