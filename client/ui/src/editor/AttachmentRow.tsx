// The attachments the note had when it was loaded; a chip opens one.

import type { AttachmentRef } from "../services/api";
import { attachmentSize, EDITOR_TEXT } from "./editorText";

export interface AttachmentRowProps {
  attachments: AttachmentRef[];
  onOpen: (attachment: AttachmentRef) => void;
}

export function AttachmentRow({ attachments, onOpen }: AttachmentRowProps) {
  if (attachments.length === 0) return null;
  return (
    <div className="attachment-row">
      <span className="label">{EDITOR_TEXT.attachments}</span>
      {attachments.map((attachment) => (
        <button key={attachment.rel_path} type="button" className="attachment-chip" onClick={() => onOpen(attachment)}>
          📎 {attachment.filename || attachment.mime_type} {attachmentSize(attachment.size_bytes)}
        </button>
      ))}
    </div>
  );
}
