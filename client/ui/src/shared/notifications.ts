// Desktop notifications: the user's switch, the welcome card's mark, the
// system's permission, and the one call that shows a notification. The
// realtime hub decides when to notify; the settings screen changes the switch.
//
// Only the text "true" turns the switch on: an old "TRUE" or "1" reads as off,
// so a stray value can never start notifications the user did not choose.

import { logger } from "../services/logger";
import { isNotificationPermissionGranted, notify } from "../services/native";

export type PermissionAnswer = "granted" | "denied" | "default";

export const TOASTS_ENABLED_KEY = "velmora.notifications.enabled";
export const WELCOME_SHOWN_KEY = "velmora.notifications.welcomePromptShown";

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // a refused write leaves the switch as it was; nothing to tell the user
  }
}

export function readToastsEnabled(): boolean {
  return read(TOASTS_ENABLED_KEY) === "true";
}

export function storeToastsEnabled(enabled: boolean): void {
  write(TOASTS_ENABLED_KEY, enabled ? "true" : "false");
}

export function readWelcomePromptShown(): boolean {
  return read(WELCOME_SHOWN_KEY) === "true";
}

export function markWelcomePromptShown(): void {
  write(WELCOME_SHOWN_KEY, "true");
}

export function clearWelcomePromptShown(): void {
  write(WELCOME_SHOWN_KEY, null);
}

function pagePermission(): NotificationPermission {
  return typeof Notification === "undefined" ? "default" : Notification.permission;
}

/**
 * The web view's own answer when it has one; while undecided, the shell's.
 * The page's permission is read first: in the desktop shell it is granted
 * up front, while a request made outside a click would still answer "denied".
 */
export async function isOsPermissionGranted(): Promise<boolean> {
  const permission = pagePermission();
  if (permission !== "default") return permission === "granted";
  return await isNotificationPermissionGranted();
}

export async function requestOsPermission(): Promise<PermissionAnswer> {
  try {
    if (await isOsPermissionGranted()) return "granted";
    return await Notification.requestPermission();
  } catch (failure) {
    logger.error("notifications.requestOsPermission", "failed", failure instanceof Error ? failure.message : String(failure));
    return "denied";
  }
}

/** Shows one notification when the user switched them on and the system permits; otherwise nothing, silently. */
export async function fireToast({ title, body }: { title: string; body: string }): Promise<void> {
  if (!readToastsEnabled()) return;
  let granted: boolean;
  try {
    granted = await isOsPermissionGranted();
  } catch {
    granted = false;
  }
  if (!granted) return;
  try {
    await notify(title, body);
  } catch (failure) {
    // The shell's error text names the desktop service, never the message.
    logger.warn("notifications.fireToast", "send failed", typeof failure === "string" ? failure : String(failure));
  }
}

/** The operations the settings screen uses, as one value a test can replace. */
export const notifications = {
  readToastsEnabled,
  storeToastsEnabled,
  isOsPermissionGranted,
  requestOsPermission,
  clearWelcomePromptShown,
};

export type Notifications = typeof notifications;
