// The one context menu of the workspace (docket and note menus). It is drawn
// into the page body so no column's overflow clips it, measured off-screen,
// then moved before paint to the pointer, kept 8px inside the window. It
// closes on what the user does: a press outside, Escape, a resize, or a
// scroll that moves what it was opened from. A list elsewhere settling (the
// other column loading, a panel growing) leaves it open.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";

export type MenuItem =
  | { kind: "separator" }
  | { kind?: "action"; label: string; icon?: string; danger?: boolean; disabled?: boolean; onClick: () => void };

export interface ContextMenuProps {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: () => void;
  /** The element the menu was opened from; without one, any scroll closes the menu. */
  anchor?: Element | null;
}

export const MENU_MARGIN = 8;
const OFF_SCREEN = -9999;

/** Where a w × h menu asked for at (x, y) goes so it stays inside the window. */
export function clampToViewport(x: number, y: number, w: number, h: number, innerWidth: number, innerHeight: number) {
  return {
    x: x + w + MENU_MARGIN > innerWidth ? Math.max(MENU_MARGIN, innerWidth - w - MENU_MARGIN) : x,
    y: y + h + MENU_MARGIN > innerHeight ? Math.max(MENU_MARGIN, innerHeight - h - MENU_MARGIN) : y,
  };
}

export function ContextMenu({ x, y, items, onClose, anchor = null }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ x: OFF_SCREEN, y: OFF_SCREEN });
  // The latest onClose without re-subscribing the window listeners on every render.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const anchorRef = useRef(anchor);
  anchorRef.current = anchor;

  useLayoutEffect(() => {
    const box = ref.current!.getBoundingClientRect();
    setPlace(clampToViewport(x, y, box.width, box.height, window.innerWidth, window.innerHeight));
  }, [x, y, items.length]);

  useEffect(() => {
    if (place.x === OFF_SCREEN) return;
    // Keyboard users land on the first action; preventScroll, since a scroll closes the menu.
    ref.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus({ preventScroll: true });
  }, [place.x]);

  useEffect(() => {
    const close = () => closeRef.current();
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    const onMouseDown = (event: MouseEvent) => {
      if (!ref.current?.contains(event.target as Node)) close();
    };
    // The window's own scroll has no Node target; an element's scroll closes
    // the menu only when that element holds the anchor.
    const onScroll = (event: Event) => {
      const scrolled = event.target;
      const from = anchorRef.current;
      if (from === null || !(scrolled instanceof Node) || scrolled.contains(from)) close();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onMouseDown, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onMouseDown, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", close);
    };
  }, []);

  const moveFocus = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const buttons = [...ref.current!.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    buttons[(at + step + buttons.length) % buttons.length]!.focus({ preventScroll: true });
  };

  return createPortal(
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{ left: place.x, top: place.y }}
      onClick={(event) => event.stopPropagation()}
      onMouseDown={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      onKeyDown={moveFocus}
    >
      {items.map((item, index) =>
        item.kind === "separator" ? (
          <div key={`sep-${index}`} className="context-menu__sep" role="separator" />
        ) : (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className={item.danger ? "context-menu__item danger" : "context-menu__item"}
            disabled={item.disabled}
            onClick={() => {
              item.onClick();
              closeRef.current();
            }}
          >
            <span className="context-menu__icon" aria-hidden="true">
              {item.icon ?? ""}
            </span>
            <span className="context-menu__label">{item.label}</span>
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}

/** The point a "⋯" button opens its menu at: 4px in from its right edge, 4px below it. */
export function menuPointUnder(button: Element): { x: number; y: number } {
  const box = button.getBoundingClientRect();
  return { x: box.right - 4, y: box.bottom + 4 };
}
