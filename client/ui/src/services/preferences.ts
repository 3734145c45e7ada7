// The workstation's own preferences, kept in the web view's local storage.
// Nothing here is reported: a read falls back to its default and a failed
// write is ignored, because a broken preference must never stop the page.

export const IDLE_LOCK_KEY = "velmora.idleLockMinutes";
export const THEME_KEY = "velmora.theme";
export const SIDEBAR_COLLAPSED_KEY = "velmora.sidebar.collapsed";
export const VIEW_MODE_KEY = "velmora.viewMode";

export const IDLE_LOCK_CHOICES = [5, 10, 15, 30, 60] as const;
export const DEFAULT_IDLE_LOCK_MINUTES = 15;
export const SETTINGS_CHANGED_EVENT = "velmora-settings-changed";

export type Theme = "light" | "dark";
export type SidebarSection = "notebooks" | "tags";
export type ViewMode = "card" | "list";

function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored: see the note at the top
  }
}

export function readIdleLockMinutes(): number {
  const text = readKey(IDLE_LOCK_KEY);
  if (text === null) return DEFAULT_IDLE_LOCK_MINUTES;
  const minutes = parseInt(text, 10);
  return (IDLE_LOCK_CHOICES as readonly number[]).includes(minutes) ? minutes : DEFAULT_IDLE_LOCK_MINUTES;
}

export function idleLockMs(): number {
  return readIdleLockMinutes() * 60 * 1000;
}

/** Stores the period and announces it, also when the write failed, so the shell re-reads. */
export function setIdleLockMinutes(minutes: number): void {
  writeKey(IDLE_LOCK_KEY, String(minutes));
  window.dispatchEvent(new Event(SETTINGS_CHANGED_EVENT));
}

export function readTheme(): Theme {
  return readKey(THEME_KEY) === "dark" ? "dark" : "light";
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
}

export function storeTheme(theme: Theme): void {
  writeKey(THEME_KEY, theme);
}

/** Applies the saved theme; the boot step calls it before the first render so no wrong theme flashes. */
export function initTheme(): Theme {
  const theme = readTheme();
  applyTheme(theme);
  return theme;
}

export function readSectionCollapsed(section: SidebarSection): boolean {
  try {
    const stored: unknown = JSON.parse(readKey(SIDEBAR_COLLAPSED_KEY) ?? "null");
    return typeof stored === "object" && stored !== null && (stored as Record<string, unknown>)[section] === true;
  } catch {
    return false;
  }
}

/** Updates one section's flag; an unreadable stored value is left as it is, never repaired. */
export function writeSectionCollapsed(section: SidebarSection, collapsed: boolean): void {
  try {
    const text = window.localStorage.getItem(SIDEBAR_COLLAPSED_KEY);
    const stored: unknown = text === null ? {} : JSON.parse(text);
    if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return;
    const next = { ...(stored as Record<string, unknown>), [section]: collapsed };
    window.localStorage.setItem(SIDEBAR_COLLAPSED_KEY, JSON.stringify(next));
  } catch {
    // ignored: see the note at the top
  }
}

export function readViewMode(): ViewMode {
  return readKey(VIEW_MODE_KEY) === "list" ? "list" : "card";
}

export function writeViewMode(mode: ViewMode): void {
  writeKey(VIEW_MODE_KEY, mode);
}
