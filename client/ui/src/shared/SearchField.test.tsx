import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { SearchField } from "./SearchField";

describe("a press into a search box", () => {
  it.each([
    { name: "holding text, not focused: selects it all", value: "hypothyroidism", focused: false, selected: [0, 14], kept: false },
    { name: "already focused: leaves the caret to the press", value: "hypothyroidism", focused: true, selected: [3, 3], kept: true },
    { name: "empty: nothing to select", value: "", focused: false, selected: [0, 0], kept: true },
  ])("$name", ({ value, focused, selected, kept }) => {
    render(<SearchField label="Search notes…" value={value} onChange={() => undefined} />);
    const field = screen.getByRole("searchbox") as HTMLInputElement;
    if (focused) {
      field.focus();
      field.setSelectionRange(3, 3);
    }
    const press = fireEvent.mouseDown(field);
    expect(press).toBe(kept);
    if (!kept) expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual(selected);
  });
});
