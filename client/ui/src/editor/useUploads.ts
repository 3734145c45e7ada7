// Files added to the open note: chosen with the toolbar's button or dropped
// on the pane. Each is uploaded as an attachment of the note it was added
// to (through the main view's flow), then shown where the cursor is: an image
// inline, anything else as a link. Files go one at a time, in the order given.
//
// The page never reads a file: the form around it is sent by the web view,
// which reads it from disk as it goes, so a file of gigabytes costs the page
// nothing and its progress is shown. (The shell's native upload streams
// from a path, and a chosen or dropped file gives the page none.) A file
// over the server's limit is refused by its size alone, before any of it
// is read.

import type { EditorView } from "@tiptap/pm/view";
import { NodeSelection, Selection } from "@tiptap/pm/state";
import { useRef, useState, type ChangeEvent, type DragEvent as ReactDragEvent, type RefObject } from "react";

import { resolveAttachmentUrl } from "../services/conversion/resolveAttachmentUrl";
import { describeFailure } from "../services/logger";
import { errorText, namingNote } from "../shared/format";
import { useServices } from "../shared/services";
import type { EditorCommands } from "./editorCommands";
import { editorHolding, type EditorHold } from "./editorHold";
import { uploadFailedText, uploadingText } from "./editorText";

export const DEFAULT_ATTACHMENT_MIME = "application/octet-stream";

export interface Uploads {
  /** What the pane says about the uploads: the file on its way, or why the last one failed; null when silent. */
  statusLine: { text: string; failed: boolean } | null;
  dismissStatus: () => void;
  /** For the editor's own drop handling: claims a drop that carries files. */
  handleDrop: (view: EditorView, event: DragEvent) => boolean;
  /** A drop elsewhere on the pane. */
  onAreaDrop: (event: ReactDragEvent<HTMLElement>) => void;
  /** The hidden file input the toolbar's button opens. */
  fileInput: RefObject<HTMLInputElement>;
  chooseFiles: () => void;
  onFilesChosen: (event: ChangeEvent<HTMLInputElement>) => void;
}

export function useUploads(hold: EditorHold, noteId: string, serverUrl: string, commands: Pick<EditorCommands, "addAttachment">): Uploads {
  const { logger } = useServices();
  const fileInput = useRef<HTMLInputElement>(null);
  const claimedDrops = useRef(new WeakSet<Event>()).current;
  const latest = useRef({ noteId, serverUrl });
  latest.current = { noteId, serverUrl };
  // Each line belongs to the note its upload went to: another note open shows none of it.
  const [line, setLine] = useState<{ noteId: string; text: string; failed: boolean } | null>(null);
  const statusLine = line && line.noteId === noteId ? { text: line.text, failed: line.failed } : null;

  const upload = async (files: File[]): Promise<void> => {
    const target = latest.current.noteId;
    for (const file of files) {
      // Drawn again only when the whole percent moves: the web view reports far more often.
      let shown = -1;
      const progress = (sent: number, total: number) => {
        const percent = total > 0 ? Math.floor((sent * 100) / total) : 0;
        if (percent === shown) return;
        shown = percent;
        setLine({ noteId: target, text: uploadingText(file.name, percent), failed: false });
      };
      progress(0, file.size);
      try {
        const added = await commands.addAttachment(
          { note_id: target, file, mime_type: file.type || DEFAULT_ATTACHMENT_MIME, filename: file.name },
          progress,
        );
        setLine(null);
        const editor = editorHolding(hold, target);
        if (!editor) return;
        const src = resolveAttachmentUrl(latest.current.serverUrl, added.rel_path);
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
        setLine({ noteId: target, text: uploadFailedText(file.name, namingNote(errorText(failure, "message"), { id: target, title: hold.note?.title ?? "" })), failed: true });
        return;
      }
    }
  };
  const uploadRef = useRef(upload);
  uploadRef.current = upload;

  return {
    statusLine,
    dismissStatus: () => setLine(null),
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
