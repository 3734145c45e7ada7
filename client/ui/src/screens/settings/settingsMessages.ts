// The settings screen's texts and rules. Components hold no message text.

import { MIN_PASSWORD_LENGTH } from "../../services/rest/wire";

export const APP_VERSION = "0.1.0";
export const WELCOME_REARMED_MS = 3500;

export const SETTINGS_TEXT = {
  title: "Settings",
  close: "×",
  closeTitle: "Close settings",
  notifications: "Notifications",
  notificationsHint:
    "Native desktop pop-ups for direct messages and notes shared with you. Suppressed when the relevant chat tab is already open and the window is focused.",
  enableToasts: "Enable desktop toasts",
  osPermission: "OS permission",
  requestPermission: "Request notification permission",
  showWelcome: "Show the welcome card again",
  welcomeRearmed: "Welcome card will reappear on next sign-in",
  appearance: "Appearance",
  theme: "Theme",
  themeHint: "The editor stays light regardless of the workspace theme so notes always look like paper.",
  security: "Security",
  idleLock: "Idle lock after",
  idleHint:
    "Velmora signs you out after this much idle time as a Jamaica DPA 2020 safeguard for the patient data on screen. Any keyboard / mouse / scroll activity resets the timer.",
  account: "Account",
  currentPassword: "Current password",
  newPassword: "New password",
  confirmPassword: "Confirm new password",
  changePassword: "Change password",
  saving: "Saving…",
  passwordHint: "Changing your password signs out every device including this one. Sign back in to continue.",
  passwordChanged: "Password changed. You'll be signed back in on the login screen.",
  newPasswordShort: `New password must be at least ${MIN_PASSWORD_LENGTH} characters.`,
  passwordsDiffer: "New passwords don't match.",
  about: "About",
  appVersion: "App version",
  signedInAs: "Signed in as",
  server: "Server",
  logFile: "Log file",
  resolving: "resolving…",
  copy: "Copy",
  copyTitle: "Copy log file path to clipboard",
  openLogFolder: "Open log folder",
} as const;

export type PermissionState = "granted" | "denied" | "unknown";

export const PERMISSION_LABELS: Record<PermissionState, string> = {
  granted: "Allowed",
  denied: "Denied",
  unknown: "Unknown",
};

export function idleChoiceLabel(minutes: number, defaultMinutes: number): string {
  return `${minutes} minutes${minutes === defaultMinutes ? " (default)" : ""}`;
}

export function themeToggleTitle(theme: "light" | "dark"): string {
  return `Switch to ${theme === "dark" ? "light" : "dark"} mode`;
}

export function errorLine(message: string): string {
  return `⚠ ${message}`;
}

/** The first failing check of the password form, or null. */
export function checkPasswordChange(newPassword: string, confirm: string): string | null {
  if (newPassword.length < MIN_PASSWORD_LENGTH) return SETTINGS_TEXT.newPasswordShort;
  if (newPassword !== confirm) return SETTINGS_TEXT.passwordsDiffer;
  return null;
}
