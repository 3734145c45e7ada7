import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { ThemeToggle } from "./ThemeToggle";

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

it.each([
  { stored: null, first: "☾", title: "Switch to dark mode", after: "dark" },
  { stored: "dark", first: "☀", title: "Switch to light mode", after: "light" },
  { stored: "Dark", first: "☾", title: "Switch to dark mode", after: "dark" },
])("starts from the stored theme $stored, applies and stores it, and flips on a click", ({ stored, first, title, after }) => {
  if (stored !== null) localStorage.setItem("velmora.theme", stored);
  render(<ThemeToggle />);
  const button = screen.getByRole("button", { name: title });
  expect(button.textContent).toBe(first);
  const initial = after === "dark" ? "light" : "dark";
  expect(document.documentElement.getAttribute("data-theme")).toBe(initial);
  expect(localStorage.getItem("velmora.theme")).toBe(initial);
  fireEvent.click(button);
  expect(document.documentElement.getAttribute("data-theme")).toBe(after);
  expect(localStorage.getItem("velmora.theme")).toBe(after);
});
