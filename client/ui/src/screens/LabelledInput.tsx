import type { InputHTMLAttributes, ReactNode } from "react";

import { MIN_PASSWORD_LENGTH } from "../services/rest/wire";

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

/** A password being chosen: required, at least the server's length, and named so the desktop's password store offers to make one. */
export function NewPasswordInput(props: Omit<LabelledInputProps, "type" | "required" | "minLength" | "autoComplete">) {
  return <LabelledInput type="password" required minLength={MIN_PASSWORD_LENGTH} autoComplete="new-password" {...props} />;
}
