// Creates a note: a blank one, a copy of a template, or a new template, by the
// creation flow the main view hands down. The dialog lists the templates
// itself and decides the request; a refusal stays in the dialog.

import { useEffect, useRef, useState } from "react";

import { useServices } from "../shared/services";
import type { NotebookSummary, TemplateSummary } from "../services/api";
import { describeFailure } from "../services/logger";
import { errorText } from "../shared/format";
import { SearchField } from "../shared/SearchField";
import type { NewNoteRequest } from "./editorCommands";

export const NEW_NOTE_TEXT = {
  headerNote: "New note",
  headerTemplate: "New template",
  notebook: "Docket",
  noNotebook: "—",
  title: "Title (optional)",
  titlePlaceholder: "Auto-derived if blank",
  blankCard: "Blank note",
  filter: "Filter templates…",
  noTemplates: "No templates yet. Use the topbar “New template” option (or right-click any note in the list → Mark as template) to make one.",
  noMatch: "No templates match.",
  cancel: "Cancel",
  createBlank: "Create blank",
  useTemplate: "Use template",
  createTemplate: "Create template",
  pickNotebook: "Pick a docket first.",
  pickTemplateAndNotebook: "Pick a template and a docket.",
  untitled: "Untitled",
  untitledTemplate: "Untitled template",
} as const;

export interface NewNoteModalProps {
  notebooks: NotebookSummary[];
  defaultNotebookId: number | null;
  kind?: "note" | "template";
  onClose: () => void;
  /** Creates the note and shows it; fails with the server's refusal. */
  onCreate: (request: NewNoteRequest) => Promise<void>;
}

/** The docket chosen when the dialog opens. */
export function initialNotebook(notebooks: readonly NotebookSummary[], defaultNotebookId: number | null, kind: "note" | "template"): number | null {
  if (defaultNotebookId !== null) return defaultNotebookId;
  return kind === "template" ? (notebooks[0]?.id ?? null) : null;
}

export function filterTemplates(templates: readonly TemplateSummary[], filter: string): TemplateSummary[] {
  const needle = filter.trim().toLowerCase();
  return needle === "" ? [...templates] : templates.filter((template) => template.title.toLowerCase().includes(needle));
}

export function NewNoteModal({ notebooks, defaultNotebookId, kind = "note", onClose, onCreate }: NewNoteModalProps) {
  const { api, logger } = useServices();
  const [templates, setTemplates] = useState<TemplateSummary[]>([]);
  const [filter, setFilter] = useState("");
  const [notebook, setNotebook] = useState<number | null>(() => initialNotebook(notebooks, defaultNotebookId, kind));
  const [title, setTitle] = useState("");
  const [template, setTemplate] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const workingRef = useRef(false);
  const mounted = useRef(true);
  const titleField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    mounted.current = true;
    titleField.current?.focus();
    // A list that cannot be loaded leaves the grid empty.
    api
      .listTemplates()
      .then((list) => mounted.current && setTemplates(list))
      .catch(() => undefined);
    return () => {
      mounted.current = false;
    };
  }, [api]);

  const run = async (work: () => Promise<void>) => {
    if (workingRef.current) return;
    workingRef.current = true;
    setWorking(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      logger.error("NewNoteModal.create", "failed", { kind, notebookId: notebook, error: describeFailure(failure) });
      if (mounted.current) setError(errorText(failure));
    } finally {
      workingRef.current = false;
      if (mounted.current) setWorking(false);
    }
  };

  const createBlank = () => {
    if (notebook === null) {
      setError(NEW_NOTE_TEXT.pickNotebook);
      return;
    }
    const given = title.trim();
    const fallback = kind === "template" ? NEW_NOTE_TEXT.untitledTemplate : NEW_NOTE_TEXT.untitled;
    void run(() => onCreate({ from: "blank", notebookId: notebook, title: given !== "" ? given : fallback, isTemplate: kind === "template" }));
  };

  const createFromTemplate = () => {
    if (template === null || notebook === null) {
      setError(NEW_NOTE_TEXT.pickTemplateAndNotebook);
      return;
    }
    const given = title.trim();
    void run(() => onCreate({ from: "template", templateId: template, notebookId: notebook, title: given !== "" ? given : null }));
  };

  const shown = filterTemplates(templates, filter);
  const header = kind === "template" ? NEW_NOTE_TEXT.headerTemplate : NEW_NOTE_TEXT.headerNote;
  const primary = kind === "template" ? NEW_NOTE_TEXT.createTemplate : template === null ? NEW_NOTE_TEXT.createBlank : NEW_NOTE_TEXT.useTemplate;

  return (
    <div className="modal-backdrop" onClick={(event) => event.target === event.currentTarget && !workingRef.current && onClose()}>
      <form
        className="modal new-note-modal"
        role="dialog"
        aria-modal="true"
        aria-label={header}
        onKeyDown={(event) => {
          if (event.key === "Escape" && !workingRef.current) onClose();
        }}
        onSubmit={(event) => {
          event.preventDefault();
          if (kind === "note" && template !== null) createFromTemplate();
          else createBlank();
        }}
      >
        <div className="modal-header">{header}</div>
        {kind === "note" && (
          <label className="picker-row">
            <span>{NEW_NOTE_TEXT.notebook}</span>
            <select
              value={notebook === null ? "" : String(notebook)}
              onChange={(event) => setNotebook(event.target.value === "" ? null : Number(event.target.value))}
            >
              <option value="">{NEW_NOTE_TEXT.noNotebook}</option>
              {notebooks.map((notebook) => (
                <option key={notebook.id} value={notebook.id}>
                  {notebook.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="picker-row">
          <span>{NEW_NOTE_TEXT.title}</span>
          <input ref={titleField} value={title} placeholder={NEW_NOTE_TEXT.titlePlaceholder} onChange={(event) => setTitle(event.target.value)} />
        </label>
        {kind === "note" && (
          <>
            <div className="template-grid" role="listbox" aria-label="Templates">
              <button
                type="button"
                role="option"
                aria-selected={template === null}
                className={`tmpl-card blank${template === null ? " active" : ""}`}
                onClick={() => setTemplate(null)}
              >
                <div className="tmpl-thumb">＋</div>
                <div className="tmpl-title">{NEW_NOTE_TEXT.blankCard}</div>
              </button>
              {shown.map((entry) => (
                <button
                  key={entry.id}
                  type="button"
                  role="option"
                  aria-selected={template === entry.id}
                  className={`tmpl-card${template === entry.id ? " active" : ""}`}
                  onClick={() => setTemplate(entry.id)}
                >
                  <div className="tmpl-thumb">📄</div>
                  <div className="tmpl-title">{entry.title}</div>
                </button>
              ))}
              {templates.length === 0 ? (
                <div className="empty">{NEW_NOTE_TEXT.noTemplates}</div>
              ) : (
                shown.length === 0 && <div className="empty">{NEW_NOTE_TEXT.noMatch}</div>
              )}
            </div>
            <SearchField className="template-search" label={NEW_NOTE_TEXT.filter} value={filter} onChange={setFilter} />
          </>
        )}
        {error !== null && <div className="error confirm-error">{error}</div>}
        <div className="popover-actions">
          <button type="button" className="ghost" disabled={working} onClick={onClose}>
            {NEW_NOTE_TEXT.cancel}
          </button>
          <button type="submit" className="primary" disabled={working}>
            {primary}
          </button>
        </div>
      </form>
    </div>
  );
}
