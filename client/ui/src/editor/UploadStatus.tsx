// One line over the attachments: the file on its way and how far it has
// got, or why the last one was not attached (until the user dismisses it).

import { EDITOR_TEXT } from "./editorText";

export interface UploadStatusProps {
  line: { text: string; failed: boolean } | null;
  onDismiss: () => void;
}

export function UploadStatus({ line, onDismiss }: UploadStatusProps) {
  if (line === null) return null;
  return (
    <div className={`attachment-row upload-status${line.failed ? " upload-status--failed" : ""}`} role={line.failed ? "alert" : "status"}>
      <span>{line.text}</span>
      {line.failed && (
        <button type="button" onClick={onDismiss}>
          {EDITOR_TEXT.dismissUpload}
        </button>
      )}
    </div>
  );
}
