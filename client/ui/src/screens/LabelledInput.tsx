import type { InputHTMLAttributes, ReactNode } from "react";

export interface LabelledInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> {
  label: ReactNode;
  value: string;
  onValue: (text: string) => void;
}

// The label wraps the input rather than pointing at it with htmlFor, so the
// forms need no ids, the style sheets' form `label` rules keep matching and
// the input stays findable by its label text. The input's own attributes go
// through untouched, ahead of value and onChange, so the markup is the same as
// the hand-written blocks this replaces.
export function LabelledInput({ label, value, onValue, ...inputProps }: LabelledInputProps) {
  return (
    <label>
      {label}
      <input {...inputProps} value={value} onChange={(event) => onValue(event.target.value)} />
    </label>
  );
}
