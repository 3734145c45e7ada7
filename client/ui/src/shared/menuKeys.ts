// Keyboard for the small drop-down menus (Create, the user menu): arrows,
// Home and End walk the items, Escape closes and hands focus back to the
// button that opened the menu.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";

const WALK_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

/** Moves focus among `menu`'s enabled items; true when the key was a walking key. */
export function walkMenu(event: KeyboardEvent, menu: HTMLElement | null): boolean {
  if (menu === null || !WALK_KEYS.has(event.key)) return false;
  event.preventDefault();
  const items = [...menu.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled)')];
  if (items.length === 0) return true;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const last = items.length - 1;
  const next =
    event.key === "Home" ? 0 : event.key === "End" ? last : event.key === "ArrowDown" ? (at + 1) % items.length : at <= 0 ? last : at - 1;
  items[next]!.focus({ preventScroll: true });
  return true;
}

/**
 * The key handler for a menu's wrapper: on the closed trigger, ArrowDown opens
 * (`open` then focuses the first item); inside, arrows walk and Escape closes.
 */
export function menuKeyDown(
  event: KeyboardEvent,
  parts: { menu: HTMLElement | null; trigger: HTMLElement | null; isOpen: boolean; open: () => void; close: () => void },
): void {
  if (!parts.isOpen) {
    if (event.key === "ArrowDown" && event.target === parts.trigger) {
      event.preventDefault();
      parts.open();
    }
    return;
  }
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    parts.close();
    parts.trigger?.focus();
    return;
  }
  walkMenu(event, parts.menu);
}

/**
 * A drop-down menu's state: whether it is open, its trigger and its item list,
 * and the wrapper's key handler. Opened from the keyboard, the first item takes
 * the focus once the menu is drawn; a chosen item closes the menu before its
 * action runs, so the action may open a dialog of its own.
 */
export function useDropMenu() {
  const [open, setOpen] = useState(false);
  const [focusFirst, setFocusFirst] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open || !focusFirst) return;
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus({ preventScroll: true });
    setFocusFirst(false);
  }, [open, focusFirst]);
  const openByKeyboard = () => {
    setOpen(true);
    setFocusFirst(true);
  };
  const choose = (action: () => void) => {
    setOpen(false);
    action();
  };
  const onKeyDown = (event: KeyboardEvent) =>
    menuKeyDown(event, { menu: menu.current, trigger: trigger.current, isOpen: open, open: openByKeyboard, close: () => setOpen(false) });
  return { open, setOpen, trigger, menu, openByKeyboard, choose, onKeyDown };
}
