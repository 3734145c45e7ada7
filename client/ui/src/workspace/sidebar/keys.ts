import type { KeyboardEvent } from "react";

/** Enter or Space on the entry itself (not on a button or field inside it) acts like a click. */
export function activateOnKey(action: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      action();
    }
  };
}
