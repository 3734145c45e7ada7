// Another user changed the open note while it holds unsaved edits.

import { useState } from "react";

import { EDITOR_TEXT } from "./editorText";

export interface Conflict {
  by_display_name: string;
  updated_at: string;
}

export interface ConflictBannerProps {
  conflict: Conflict;
  relativeTime: (text: string) => string;
  onKeepEditing: () => void;
  onReload: () => Promise<void>;
}

export function ConflictBanner({ conflict, relativeTime, onKeepEditing, onReload }: ConflictBannerProps) {
  const [reloading, setReloading] = useState(false);
  const reload = async () => {
    setReloading(true);
    try {
      await onReload();
    } finally {
      setReloading(false);
    }
  };
  return (
    <div className="editor-conflict-banner" role="alert">
      <span>
        <strong>{conflict.by_display_name}</strong>
        {EDITOR_TEXT.conflictUpdated}
        {relativeTime(conflict.updated_at)}
        {EDITOR_TEXT.conflictOverwrite}
      </span>
      <button type="button" className="ghost" disabled={reloading} onClick={onKeepEditing}>
        {EDITOR_TEXT.keepEditing}
      </button>
      <button type="button" className="primary" disabled={reloading} onClick={() => void reload()}>
        {EDITOR_TEXT.reloadTheirs}
      </button>
    </div>
  );
}
