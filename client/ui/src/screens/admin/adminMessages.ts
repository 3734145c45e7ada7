// The administration console's texts and small rules. Components hold no
// message text of their own.

import { parseServerTime } from "../../services/time/serverTime";
import { MIN_PASSWORD_LENGTH, type Role } from "../../services/rest/wire";


export const ADMIN_TEXT = {
  title: "Admin",
  close: "← Back to notes",
  closeTitle: "Back to the workspace",
  viewLogs: "View logs…",
  viewLogsTitle: "Open the log file directory",
  loading: "Loading…",
  refresh: "Refresh",
  cancel: "Cancel",
} as const;

export type AdminTab = "users" | "audit" | "backup" | "import";

export const TABS: { id: AdminTab; label: string }[] = [
  { id: "users", label: "Users" },
  { id: "audit", label: "Audit log" },
  { id: "backup", label: "Backup & restore" },
  { id: "import", label: "Import ENEX" },
];

export function signedInAs(displayName: string): string {
  return `· signed in as ${displayName}`;
}

export const ROLE_LABELS: { role: Role; label: string }[] = [
  { role: "doctor", label: "Doctor" },
  { role: "nurse", label: "Nurse" },
  { role: "intake", label: "Intake (patient kiosk)" },
  { role: "admin", label: "Admin" },
];

export const USERS_TEXT = {
  noUsers: "No users yet.",
  addUser: "Add user…",
  columns: ["Email", "Name", "Role", "Active", "Last login", ""],
  yes: "yes",
  no: "no",
  never: "never",
  edit: "Edit…",
  editTitle: "Change name, role, or reset password",
  deactivate: "Deactivate",
  reactivate: "Reactivate",
  deactivateSelfTitle: "You can't deactivate your own account",
  deactivateTitle: "Deactivate this user; their sessions are revoked immediately.",
  displayName: "Display name",
  role: "Role",
  roleHint: "Changing role takes effect on the user’s next API call. They may want to sign out and back in.",
  resetPassword: "Reset password (optional)",
  resetPlaceholder: "Leave blank to keep current password",
  resetHint: "Setting a new password revokes every active session for this user, including the one they may currently be using.",
  saveChanges: "Save changes",
  saving: "Saving…",
  addTitle: "Add user",
  email: "Email",
  initialPassword: "Initial password",
  createUser: "Create user",
  creating: "Creating…",
  editPasswordShort: `New password must be at least ${MIN_PASSWORD_LENGTH} characters (or leave blank).`,
  initialPasswordShort: `Initial password must be at least ${MIN_PASSWORD_LENGTH} characters.`,
} as const;

export function editTitle(email: string): string {
  return `Edit user · ${email}`;
}

export function deactivateQuestion(email: string): string {
  return `Deactivate ${email}? Their active sessions will be revoked immediately.`;
}

/** A server time (SQLite's zone-less form is UTC) in the locale's date and time; unreadable text as it came. */
export function serverDateTime(text: string): string {
  const time = parseServerTime(text);
  return time ? time.toLocaleString() : text;
}

export const AUDIT_TEXT = {
  heading: "Audit log",
  filterPlaceholder: "Filter by action (e.g. login, note.create)",
  columns: ["Time", "Actor", "Action", "Details"],
  noEntries: "No entries.",
  notePrefix: "note: ",
  notebookPrefix: "docket: ",
  limit: 300,
} as const;

export function auditActor(entry: { actor_display_name: string | null; actor_user_id: string | null }): string {
  return entry.actor_display_name || entry.actor_user_id || "—";
}
