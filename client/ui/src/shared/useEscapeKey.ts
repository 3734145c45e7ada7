// Escape closes the dialog on top, and only that one: dialogs stack (a
// confirmation over a share dialog over the console), and one key press must
// not close them all. One window listener serves every open dialog.

import { useEffect, useRef } from "react";

const open: { readonly close: () => void }[] = [];

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
  const top = open[open.length - 1];
  if (top === undefined) return;
  event.preventDefault();
  top.close();
}

/** While `enabled`, Escape calls `onEscape` when this is the most recently opened dialog. */
export function useEscapeKey(onEscape: () => void, enabled = true): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!enabled) return;
    const entry = { close: () => latest.current() };
    open.push(entry);
    if (open.length === 1) window.addEventListener("keydown", onKeyDown);
    return () => {
      open.splice(open.indexOf(entry), 1);
      if (open.length === 0) window.removeEventListener("keydown", onKeyDown);
    };
  }, [enabled]);
}
