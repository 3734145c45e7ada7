// Tags, the template button and reminders, under the document.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { EDITOR_TEXT } from "./editorText";

export interface Reminder {
  id: string;
  note_id: string;
  remind_at: string;
  label: string | null;
}

export interface NewReminder {
  remind_at: string;
  label: string | null;
}

/** The tags with text added: trimmed, and only when it is not empty and not there already (case counts). */
export function withTag(tags: readonly string[], text: string): string[] | null {
  const tag = text.trim();
  if (tag === "" || tags.includes(tag)) return null;
  return [...tags, tag];
}

/** A local date-time field's value as an ISO 8601 UTC text. */
export function reminderTime(localValue: string): string {
  return new Date(localValue).toISOString();
}

export interface BottomBarProps {
  tags: string[];
  onTagsChange: (tags: string[]) => void;
  isTemplate: boolean;
  onToggleTemplate: () => void;
  reminders: Reminder[];
  onAddReminder: (reminder: NewReminder) => Promise<boolean>;
  onDismissReminder: (id: string) => void;
}

function ReminderForm({ onSave, onCancel }: { onSave: (reminder: NewReminder) => Promise<boolean>; onCancel: () => void }) {
  const [when, setWhen] = useState("");
  const [label, setLabel] = useState("");
  const whenField = useRef<HTMLInputElement>(null);
  useEffect(() => whenField.current?.focus(), []);
  const save = async () => {
    if (when === "") return;
    const trimmed = label.trim();
    if (await onSave({ remind_at: reminderTime(when), label: trimmed === "" ? null : trimmed })) {
      setWhen("");
      setLabel("");
    }
  };
  return (
    <div className="popover reminder-popover" role="dialog" aria-label="Reminder">
      <label>
        {EDITOR_TEXT.when}
        <input ref={whenField} type="datetime-local" value={when} onChange={(event) => setWhen(event.target.value)} />
      </label>
      <label>
        {EDITOR_TEXT.label}
        <input value={label} placeholder={EDITOR_TEXT.labelPlaceholder} onChange={(event) => setLabel(event.target.value)} />
      </label>
      <div className="popover-actions">
        <button type="button" className="ghost" onClick={onCancel}>
          {EDITOR_TEXT.cancel}
        </button>
        <button type="button" className="primary" onClick={() => void save()}>
          {EDITOR_TEXT.save}
        </button>
      </div>
    </div>
  );
}

export function BottomBar(props: BottomBarProps) {
  const { tags, onTagsChange, isTemplate, onToggleTemplate, reminders, onAddReminder, onDismissReminder } = props;
  const [tagText, setTagText] = useState("");
  const [formOpen, setFormOpen] = useState(false);

  const submitTag = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    const next = withTag(tags, tagText);
    setTagText("");
    if (next) onTagsChange(next);
  };

  return (
    <div className="bottom-toolbar">
      {tags.map((tag) => (
        <span key={tag} className="tag-chip">
          #{tag}
          <button type="button" title={EDITOR_TEXT.removeTag} aria-label={`${EDITOR_TEXT.removeTag} ${tag}`} onClick={() => onTagsChange(tags.filter((other) => other !== tag))}>
            ×
          </button>
        </span>
      ))}
      <input
        className="tag-input"
        value={tagText}
        placeholder={EDITOR_TEXT.tagPlaceholder}
        aria-label="Add tag"
        onChange={(event) => setTagText(event.target.value)}
        onKeyDown={submitTag}
      />
      <div className="reminder-block">
        <button
          type="button"
          className={isTemplate ? "primary" : "ghost"}
          title={isTemplate ? EDITOR_TEXT.templateTitle : EDITOR_TEXT.useAsTemplateTitle}
          onClick={onToggleTemplate}
        >
          {isTemplate ? EDITOR_TEXT.template : EDITOR_TEXT.useAsTemplate}
        </button>
        {reminders.map((reminder) => (
          <span key={reminder.id} className="reminder-chip">
            {"⏰ "}
            {new Date(reminder.remind_at).toLocaleString()}
            {reminder.label ? ` — ${reminder.label}` : ""}
            <button type="button" title={EDITOR_TEXT.dismiss} aria-label={EDITOR_TEXT.dismiss} onClick={() => onDismissReminder(reminder.id)}>
              ×
            </button>
          </span>
        ))}
        <span className="popover-anchor">
          <button type="button" className="ghost" aria-expanded={formOpen} onClick={() => setFormOpen((open) => !open)}>
            {EDITOR_TEXT.addReminder}
          </button>
          {formOpen && (
            <ReminderForm
              onSave={async (reminder) => {
                const saved = await onAddReminder(reminder);
                if (saved) setFormOpen(false);
                return saved;
              }}
              onCancel={() => setFormOpen(false)}
            />
          )}
        </span>
      </div>
    </div>
  );
}
