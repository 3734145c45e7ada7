import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { clampToViewport, ContextMenu, type MenuItem } from "./ContextMenu";
import { CreateSplitButton, UserMenu } from "./TopBar";

describe("clampToViewport", () => {
  // A 200 × 100 menu in a 1000 × 600 window unless the case says otherwise.
  it.each([
    { name: "inside the window", at: [100, 100], size: [200, 100], window: [1000, 600], place: [100, 100] },
    { name: "exactly 8px from the right edge", at: [792, 100], size: [200, 100], window: [1000, 600], place: [792, 100] },
    { name: "past the right edge", at: [900, 100], size: [200, 100], window: [1000, 600], place: [792, 100] },
    { name: "past the bottom edge", at: [100, 560], size: [200, 100], window: [1000, 600], place: [100, 492] },
    { name: "past both edges", at: [990, 590], size: [200, 100], window: [1000, 600], place: [792, 492] },
    { name: "a window narrower than the menu", at: [50, 10], size: [200, 100], window: [150, 600], place: [8, 10] },
    { name: "a window lower than the menu", at: [10, 50], size: [200, 100], window: [1000, 80], place: [10, 8] },
  ])("$name", ({ at, size, window, place }) => {
    expect(clampToViewport(at[0]!, at[1]!, size[0]!, size[1]!, window[0]!, window[1]!)).toEqual({ x: place[0], y: place[1] });
  });
});

describe("ContextMenu", () => {
  function show(items?: MenuItem[]) {
    const onClose = vi.fn();
    const onShare = vi.fn();
    const onDelete = vi.fn();
    const pageClick = vi.fn();
    const pageMenu = vi.fn();
    const list = document.createElement("div");
    list.style.overflow = "auto";
    document.body.append(list);
    const windowClick = vi.fn();
    window.addEventListener("click", windowClick);
    // The menu sits in the page's tree (its handlers) and is drawn into the body.
    render(
      <div onClick={pageClick} onContextMenu={pageMenu}>
      <ContextMenu
        x={40}
        y={50}
        items={items ?? [{ label: "Share…", icon: "👤", onClick: onShare }, { kind: "separator" }, { label: "Delete", icon: "×", danger: true, disabled: true, onClick: onDelete }]}
        onClose={onClose}
      />
      </div>,
    );
    const cleanup = () => {
      list.remove();
      window.removeEventListener("click", windowClick);
    };
    return { onClose, onShare, onDelete, pageClick, pageMenu, windowClick, list, cleanup };
  }

  it("draws into the body as a menu of buttons, runs an enabled action and closes", () => {
    const t = show();
    const menu = screen.getByRole("menu");
    expect(menu.parentElement).toBe(document.body);
    expect(menu.className).toBe("context-menu");
    expect(screen.getAllByRole("menuitem").map((item) => [item.textContent, item.className, (item as HTMLButtonElement).disabled])).toEqual([
      ["👤Share…", "context-menu__item", false],
      ["×Delete", "context-menu__item danger", true],
    ]);
    expect(menu.querySelectorAll(".context-menu__sep")).toHaveLength(1);
    expect([menu.style.left, menu.style.top]).toEqual(["40px", "50px"]);
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "Share…" }));

    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(t.onDelete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("menuitem", { name: "Share…" }));
    expect(t.onShare).toHaveBeenCalledTimes(1);
    expect(t.onClose).toHaveBeenCalledTimes(1);
    t.cleanup();
  });

  it("keeps its clicks and right clicks from the page", () => {
    const t = show();
    const menu = screen.getByRole("menu");
    fireEvent.click(menu);
    const rightClick = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    menu.dispatchEvent(rightClick);
    expect(rightClick.defaultPrevented).toBe(true);
    expect(t.pageClick).not.toHaveBeenCalled();
    expect(t.pageMenu).not.toHaveBeenCalled();
    expect(t.windowClick).not.toHaveBeenCalled();
    fireEvent.mouseDown(menu);
    expect(t.onClose).not.toHaveBeenCalled();
    t.cleanup();
  });

  it.each([
    { name: "Escape", act: () => fireEvent.keyDown(window, { key: "Escape" }) },
    { name: "a mouse press outside", act: () => fireEvent.mouseDown(document.body) },
    { name: "a scroll of the window", act: () => fireEvent.scroll(window) },
    { name: "a scroll inside a list", act: (list: HTMLElement) => fireEvent.scroll(list) },
    { name: "a resize", act: () => fireEvent(window, new Event("resize")) },
  ])("closes on $name", ({ act }) => {
    const t = show();
    act(t.list);
    expect(t.onClose).toHaveBeenCalled();
    t.cleanup();
  });

  it("ignores other keys", () => {
    const t = show();
    fireEvent.keyDown(window, { key: "a" });
    expect(t.onClose).not.toHaveBeenCalled();
    t.cleanup();
  });
});

describe("the top bar's drop-down menus by keyboard", () => {
  const user = { id: "u-1", email: "dana@clinic.test", display_name: "Dana Doctor", role: "doctor" as const };
  it.each([
    {
      name: "Create",
      draw: () => <CreateSplitButton onNewNote={vi.fn()} onNewTemplate={vi.fn()} />,
      trigger: "Create a new note or template",
      items: ["+ New note", "+ New template"],
    },
    {
      name: "the user menu",
      draw: () => <UserMenu user={user} theme="light" onToggleTheme={vi.fn()} onSettings={vi.fn()} onSignOut={vi.fn()} />,
      trigger: /^Dana Doctor/,
      items: ["☾ Dark theme", "⚙ Settings", "⏻ Sign out"],
    },
  ])("$name: ArrowDown opens on the first item, arrows, Home and End walk, Escape closes back to the button", ({ draw, trigger, items }) => {
    render(draw());
    const button = screen.getByRole("button", { name: trigger });
    button.focus();
    fireEvent.keyDown(button, { key: "ArrowDown" });
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(focused()).toBe(items.at(-1));
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(focused()).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    expect(focused()).toBe(items.at(-1));
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    expect(focused()).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("gives the Create button no tooltip to lie over its menu", () => {
    render(<CreateSplitButton onNewNote={vi.fn()} onNewTemplate={vi.fn()} />);
    expect(screen.getByRole("button", { name: "Create a new note or template" }).hasAttribute("title")).toBe(false);
  });
});
