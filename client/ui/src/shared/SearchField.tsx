// A search box whose placeholder is also its accessible name: the one text
// says both what to type and what the field is for. A click into it while it
// holds text selects that text, so the next word replaces the last search
// instead of being added to it; a click inside a field already focused places
// the caret as usual.

import type { KeyboardEventHandler, MouseEvent, Ref } from "react";

/** Focuses the field under a press and selects its text, when the field was not focused yet. */
export function selectOnFirstPress(event: MouseEvent<HTMLInputElement>): void {
  const field = event.currentTarget;
  if (field.ownerDocument.activeElement === field || field.value === "") return;
  // The press itself would place the caret where it landed, after the select.
  event.preventDefault();
  field.focus();
  field.select();
}

export interface SearchFieldProps {
  label: string;
  value: string;
  onChange: (text: string) => void;
  className?: string;
  autoFocus?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  onKeyDown?: KeyboardEventHandler<HTMLInputElement>;
}

export function SearchField({ label, value, onChange, className, autoFocus, inputRef, onKeyDown }: SearchFieldProps) {
  return (
    <input
      ref={inputRef}
      type="search"
      className={className}
      autoFocus={autoFocus}
      placeholder={label}
      aria-label={label}
      value={value}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={onKeyDown}
      onMouseDown={selectOnFirstPress}
    />
  );
}
