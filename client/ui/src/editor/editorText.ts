// The editor's own texts, in one place.

export const EDITOR_TEXT = {
  titlePlaceholder: "Untitled",
  share: "Share…",
  shareTitle: "Share this note with someone in the clinic",
  export: "Export…",
  exportTitle: "Export this note",
  delete: "Delete",
  updated: "Updated ",
  saving: " • saving…",
  unsaved: " • unsaved",
  saved: " • saved ✓",
  reset: "Reset",
  removeFill: "Remove fill",
  custom: "Custom",
  clearFill: "Clear fill",
  linksFrom: "Links from this note",
  linkedFrom: "Linked from",
  attachments: "Attachments",
  tagPlaceholder: "+ tag",
  removeTag: "Remove tag",
  template: "★ Template",
  templateTitle: "This note is a template — click to unmark",
  useAsTemplate: "☆ Use as template",
  useAsTemplateTitle: "Mark this note as a reusable template",
  addReminder: "+ Reminder",
  dismiss: "Dismiss",
  when: "When",
  label: "Label (optional)",
  labelPlaceholder: "e.g. Call patient",
  cancel: "Cancel",
  save: "Save",
  conflictUpdated: " updated this note ",
  conflictOverwrite: ". Saving now will overwrite their changes.",
  keepEditing: "Keep editing",
  reloadTheirs: "Reload their version",
  pickerHeader: "Link to another note",
  pickerSearch: "Search by title or docket…",
  noMatches: "No matches",
  untitled: "Untitled",
  dismissUpload: "Dismiss",
} as const;

/** The file being attached and how much of it has gone. */
export function uploadingText(fileName: string, percent: number): string {
  return `Attaching “${fileName}”… ${percent}%`;
}

/** Why a file was not attached, in the failure's own words. */
export function uploadFailedText(fileName: string, reason: string): string {
  return `“${fileName}” could not be attached: ${reason}`;
}

/** "Updated <relative time>" and the save state: saving, else unsaved, else just saved. */
export function statusText(relativeTime: string, status: { saving: boolean; unsaved: boolean; justSaved: boolean }): string {
  const suffix = status.saving ? EDITOR_TEXT.saving : status.unsaved ? EDITOR_TEXT.unsaved : status.justSaved ? EDITOR_TEXT.saved : "";
  return EDITOR_TEXT.updated + relativeTime + suffix;
}

/** Binary units, one decimal: "<n> B", "<n.n> KB", "<n.n> MB". */
export function attachmentSize(bytes: number): string {
  if (bytes < 1_024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1_024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}
