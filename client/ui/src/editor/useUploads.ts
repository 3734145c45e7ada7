// Files added to the open note: chosen with the toolbar's button or dropped
// on the pane. Each is uploaded as an attachment of the note it was added
// to, then shown where the cursor is: an image inline, anything else as a
// link. Files go one at a time, in the order given.

import type { EditorView } from "@tiptap/pm/view";
import { NodeSelection, Selection } from "@tiptap/pm/state";
import { useRef, type ChangeEvent, type DragEvent as ReactDragEvent, type RefObject } from "react";

import { resolveAttachmentUrl } from "../services/conversion/resolveAttachmentUrl";
import { describeFailure } from "../services/logger";
import { useServices } from "../shared/services";
import { editorHolding, type EditorHold } from "./editorHold";

export const DEFAULT_ATTACHMENT_MIME = "application/octet-stream";

export interface Uploads {
  /** For the editor's own drop handling: claims a drop that carries files. */
  handleDrop: (view: EditorView, event: DragEvent) => boolean;
  /** A drop elsewhere on the pane. */
  onAreaDrop: (event: ReactDragEvent<HTMLElement>) => void;
  /** The hidden file input the toolbar's button opens. */
  fileInput: RefObject<HTMLInputElement>;
  chooseFiles: () => void;
  onFilesChosen: (event: ChangeEvent<HTMLInputElement>) => void;
}

export function useUploads(hold: EditorHold, noteId: string, vaultPath: string): Uploads {
  const { api, logger } = useServices();
  const fileInput = useRef<HTMLInputElement>(null);
  const claimedDrops = useRef(new WeakSet<Event>()).current;
  const latest = useRef({ noteId, vaultPath });
  latest.current = { noteId, vaultPath };

  const upload = async (files: File[]): Promise<void> => {
    const target = latest.current.noteId;
    for (const file of files) {
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const added = await api.addAttachment({ note_id: target, bytes, mime_type: file.type || DEFAULT_ATTACHMENT_MIME, filename: file.name });
        const editor = editorHolding(hold, target);
        if (!editor) return;
        const src = resolveAttachmentUrl(latest.current.vaultPath, added.rel_path);
        if (added.mime_type.startsWith("image/")) {
          editor.chain().focus().setImage({ src, alt: file.name }).run();
          // The inserted image ends up selected; the next file goes after it, not in its place.
          // (A separate step: only then has the document its trailing paragraph.)
          editor.commands.command(({ tr }) => {
            if (tr.selection instanceof NodeSelection) tr.setSelection(Selection.near(tr.doc.resolve(tr.selection.to), 1));
            return true;
          });
        } else {
          editor
            .chain()
            .focus()
            .insertContent([
              { type: "text", text: `📎 ${file.name}`, marks: [{ type: "link", attrs: { href: src } }] },
              { type: "text", text: " " },
            ])
            .run();
        }
      } catch (failure) {
        // The rest wait for the user: an upload that failed once would likely fail again.
        logger.error("NoteEditor.attach", "attachment upload failed:", { noteId: target, error: describeFailure(failure) });
        return;
      }
    }
  };
  const uploadRef = useRef(upload);
  uploadRef.current = upload;

  return {
    // A drop carrying files is the editor's: the toolkit's own drop would
    // also insert what else it carries, such as a file manager's path.
    handleDrop: (_view, event) => {
      const files = event.dataTransfer?.files;
      if (!files || files.length === 0) return false;
      claimedDrops.add(event);
      event.preventDefault();
      void uploadRef.current([...files]);
      return true;
    },
    onAreaDrop: (event) => {
      event.preventDefault();
      if (claimedDrops.has(event.nativeEvent)) return;
      const files = [...(event.dataTransfer?.files ?? [])];
      if (files.length > 0) void uploadRef.current(files);
    },
    fileInput,
    chooseFiles: () => fileInput.current?.click(),
    onFilesChosen: (event) => {
      const input = event.currentTarget;
      const files = [...(input.files ?? [])];
      void uploadRef.current(files).finally(() => {
        input.value = "";
      });
    },
  };
}
