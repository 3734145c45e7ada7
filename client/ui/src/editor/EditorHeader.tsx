// The docket name, the title field and the meta row: status and actions.

import { EDITOR_TEXT } from "./editorText";

export interface EditorHeaderProps {
  notebookName: string;
  title: string;
  onTitleChange: (title: string) => void;
  status: string;
  onShare: () => void;
  onExport: () => void;
  onDelete: () => void;
}

export function EditorHeader({ notebookName, title, onTitleChange, status, onShare, onExport, onDelete }: EditorHeaderProps) {
  return (
    <div className="editor-header">
      <div className="crumb">{notebookName}</div>
      <input
        className="title-input"
        value={title}
        placeholder={EDITOR_TEXT.titlePlaceholder}
        aria-label="Title"
        onChange={(event) => onTitleChange(event.target.value)}
      />
      <div className="meta-row">
        <span className="timestamps" aria-live="polite">
          {status}
        </span>
        <div className="actions">
          <button type="button" title={EDITOR_TEXT.shareTitle} onClick={onShare}>
            {EDITOR_TEXT.share}
          </button>
          <button type="button" title={EDITOR_TEXT.exportTitle} onClick={onExport}>
            {EDITOR_TEXT.export}
          </button>
          <button type="button" className="ghost danger" onClick={onDelete}>
            {EDITOR_TEXT.delete}
          </button>
        </div>
      </div>
    </div>
  );
}
