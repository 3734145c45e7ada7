// A search box whose placeholder is also its accessible name: the one text
// says both what to type and what the field is for.

import type { KeyboardEventHandler, Ref } from "react";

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
    />
  );
}
