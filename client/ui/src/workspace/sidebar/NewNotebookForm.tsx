// The new-docket line under the Dockets heading.

import type { FormEvent } from "react";

import { NOTEBOOK_NAME_MAX } from "../flows/notebookFlows";

export function NewNotebookForm({
  text,
  onText,
  onSubmit,
  onCancel,
}: {
  text: string;
  onText: (text: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form className="new-docket" onSubmit={submit}>
      <input
        type="text"
        className="nb-name-input"
        placeholder="Docket name (Esc to cancel)"
        aria-label="Docket name"
        autoFocus
        maxLength={NOTEBOOK_NAME_MAX}
        value={text}
        onChange={(event) => onText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            onCancel();
          }
        }}
      />
      <button type="submit" title="Create docket" aria-label="Create docket" disabled={text.trim() === "" || text.length > NOTEBOOK_NAME_MAX}>
        +
      </button>
    </form>
  );
}
