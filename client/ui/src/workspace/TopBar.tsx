// The workspace's top bar: brand, search, the role-gated buttons, the create
// menu, refresh, chat and the user menu.

import { SAVE_PROBLEM_TEXT } from "../editor/saveProblem";
import { useEffect, useRef } from "react";

import { chatTitle } from "../collab/chat/chatText";
import { useDropMenu } from "../shared/menuKeys";
import { SearchField } from "../shared/SearchField";
import { useRealtime } from "../shared/realtimeContext";
import type { Theme } from "../services/preferences";
import type { AuthUser } from "../services/rest/wire";

export const TOPBAR_TEXT = {
  brand: "Velmora",
  searchPlaceholder: "Search notes…",
  importEnex: "Import ENEX",
  importEnexTitle: "Import one or more ENEX files into the clinic library (admin only).",
  export: "Export…",
  exportTitle: "Export notes — Markdown folder, PDF, or a printable HTML bundle",
  create: "Create ",
  createCaret: "▾",
  createTitle: "Create a new note or template",
  newNote: "+ New note",
  newTemplate: "+ New template",
  refresh: "↻",
  refreshTitle: "Refresh dockets, tags, notes, and the open note",
  refreshLabel: "Refresh",
  chat: "💬 Chat",
  admin: "Admin",
  adminTitle: "Admin: manage users, view the audit log, take a backup, import ENEX",
  lightTheme: "☀ Light theme",
  darkTheme: "☾ Dark theme",
  settings: "⚙ Settings",
  signOut: "⏻ Sign out",
} as const;

export interface TopBarProps {
  user: AuthUser;
  search: string;
  onSearch: (text: string) => void;
  refreshing: boolean;
  /** The open note's edits cannot reach the server: they are kept on this computer. */
  offline?: boolean;
  onRefresh: () => void;
  onImportEnex: () => void;
  onExport: () => void;
  onNewNote: () => void;
  onNewTemplate: () => void;
  onChat: (anchor: { x: number; y: number }) => void;
  onAdmin: () => void;
  theme: Theme;
  onToggleTheme: () => void;
  onSettings: () => void;
  onSignOut: () => void;
}

export function TopBar(props: TopBarProps) {
  const { user } = props;
  const hub = useRealtime();
  const unread = hub.tabs.reduce((sum, tab) => sum + tab.unread, 0);
  const isAdmin = user.role === "admin";

  return (
    <header className="topbar">
      <div className="brand">
        <span className="brand-dot" />
        {TOPBAR_TEXT.brand}
      </div>
      <div className="search">
        <SearchField label={TOPBAR_TEXT.searchPlaceholder} value={props.search} onChange={props.onSearch} />
      </div>
      <div className="actions">
        {props.offline && (
          <span className="topbar-offline" role="status">
            {SAVE_PROBLEM_TEXT.offline}
          </span>
        )}
        {isAdmin && (
          <button type="button" title={TOPBAR_TEXT.importEnexTitle} onClick={props.onImportEnex}>
            {TOPBAR_TEXT.importEnex}
          </button>
        )}
        {user.role !== "intake" && (
          <button type="button" title={TOPBAR_TEXT.exportTitle} onClick={props.onExport}>
            {TOPBAR_TEXT.export}
          </button>
        )}
        <CreateSplitButton onNewNote={props.onNewNote} onNewTemplate={props.onNewTemplate} />
        <button
          type="button"
          className={props.refreshing ? "topbar-refresh-btn is-spinning" : "topbar-refresh-btn"}
          title={TOPBAR_TEXT.refreshTitle}
          aria-label={TOPBAR_TEXT.refreshLabel}
          disabled={props.refreshing}
          onClick={props.onRefresh}
        >
          <span className="topbar-refresh-btn__icon">{TOPBAR_TEXT.refresh}</span>
        </button>
        <button
          type="button"
          className="topbar-chat-btn"
          title={chatTitle(hub.status)}
          onClick={(event) => {
            if (hub.rosterOpen) {
              hub.closeRoster();
              return;
            }
            const rect = event.currentTarget.getBoundingClientRect();
            props.onChat({ x: rect.left, y: rect.bottom + 6 });
            hub.toggleRoster();
          }}
        >
          {TOPBAR_TEXT.chat}
          {unread > 0 && <span className="topbar-chat-badge">{unread}</span>}
        </button>
        {isAdmin && (
          <button type="button" title={TOPBAR_TEXT.adminTitle} onClick={props.onAdmin}>
            {TOPBAR_TEXT.admin}
          </button>
        )}
        <UserMenu
          user={user}
          theme={props.theme}
          onToggleTheme={props.onToggleTheme}
          onSettings={props.onSettings}
          onSignOut={props.onSignOut}
        />
      </div>
    </header>
  );
}

export function CreateSplitButton({ onNewNote, onNewTemplate }: { onNewNote: () => void; onNewTemplate: () => void }) {
  const { open, setOpen, trigger, menu, openByKeyboard, choose, onKeyDown } = useDropMenu();
  return (
    <div className="split-btn" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)} onKeyDown={onKeyDown}>
      {/* No tooltip: it would lie over the menu this button opens and take its clicks. */}
      <button
        type="button"
        ref={trigger}
        className="split-btn__create"
        aria-label={TOPBAR_TEXT.createTitle}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={openByKeyboard}
      >
        {TOPBAR_TEXT.create}
        <span className="split-btn__caret">{TOPBAR_TEXT.createCaret}</span>
      </button>
      {open && (
        <div className="split-btn__menu" role="menu" ref={menu}>
          <button type="button" role="menuitem" className="split-btn__item" onClick={() => choose(onNewNote)}>
            {TOPBAR_TEXT.newNote}
          </button>
          <button type="button" role="menuitem" className="split-btn__item" onClick={() => choose(onNewTemplate)}>
            {TOPBAR_TEXT.newTemplate}
          </button>
        </div>
      )}
    </div>
  );
}

export function UserMenu({
  user,
  theme,
  onToggleTheme,
  onSettings,
  onSignOut,
}: {
  user: AuthUser;
  theme: Theme;
  onToggleTheme: () => void;
  onSettings: () => void;
  onSignOut: () => void;
}) {
  const { open, setOpen, trigger, menu, choose, onKeyDown } = useDropMenu();
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => document.removeEventListener("mousedown", onPress, true);
  }, [open]);
  return (
    <div className="user-menu" ref={root} onKeyDown={onKeyDown}>
      <button
        type="button"
        ref={trigger}
        className="user-menu__trigger"
        // The tooltip only while closed: open, it would lie over the menu's first items.
        title={open ? undefined : `Signed in as ${user.display_name} (${user.role})`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <span className="user-menu__name">{user.display_name}</span>
        <span className="user-menu__chevron">▾</span>
      </button>
      {open && (
        <div className="user-menu__panel" role="menu" ref={menu}>
          <div className="user-menu__head">
            <span className="user-menu__head-name">{user.display_name}</span>
            <span className="user-menu__head-role">{`${user.email} · ${user.role}`}</span>
          </div>
          <button type="button" role="menuitem" className="user-menu__item" onClick={onToggleTheme}>
            {theme === "dark" ? TOPBAR_TEXT.lightTheme : TOPBAR_TEXT.darkTheme}
          </button>
          <button type="button" role="menuitem" className="user-menu__item" onClick={() => choose(onSettings)}>
            {TOPBAR_TEXT.settings}
          </button>
          <button type="button" role="menuitem" className="user-menu__item user-menu__item--danger" onClick={() => choose(onSignOut)}>
            {TOPBAR_TEXT.signOut}
          </button>
        </div>
      )}
    </div>
  );
}
