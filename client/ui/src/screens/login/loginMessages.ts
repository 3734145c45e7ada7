// The sign-in screen's texts and checks, in the order the screen applies them.
// Components hold no message text of their own.

import type { MetaInfo } from "../../services/rest/wire";

export const LOGIN_TEXT = {
  title: "Velmora",
  subtitle: "Clinic edition · multi-user server",
  viewLogs: "View logs…",
  connectHeading: "Connect to clinic server",
  connectHintBefore: "Enter the URL of ",
  connectHintAfter: " on your clinic's mini-PC, LAN IP, or tailnet address.",
  serverUrlLabel: "Server URL",
  serverUrlPlaceholder: "https://192.168.1.20:8443",
  testConnection: "Test connection",
  pinging: "Pinging…",
  bootstrapHeading: "Create the first admin",
  connectedTo: "Connected to ",
  noUsersBefore: "This server has ",
  noUsersBold: "no users yet",
  noUsersAfter: ". The account you create here will be the clinic admin — you can add doctors and nurses afterwards from the Admin tab.",
  email: "Email",
  displayName: "Display name",
  displayNamePlaceholder: "e.g. Dr Orlane",
  password: "Password",
  confirmPassword: "Confirm password",
  back: "← Back",
  createAdmin: "Create admin",
  creating: "Creating…",
  signInHeading: "Sign in",
  signIn: "Sign in",
  signingIn: "Signing in…",
  changeServer: "← Change server",
  metaPending: " — pinging…",
} as const;

/** Why the sign-in screen shows after the idle lock. */
export function idleSignedOutText(minutes: number): string {
  return `Signed out after ${minutes} ${minutes === 1 ? "minute" : "minutes"} without activity.`;
}

export const URL_REQUIRED = "Server URL is required.";
export const URL_SCHEME = "URL must start with http:// or https://";
export const EMAIL_INVALID = "Enter a valid email address.";
export const NAME_REQUIRED = "Display name is required.";
export const PASSWORD_SHORT = "Password must be at least 8 characters.";
export const PASSWORDS_DIFFER = "The two passwords don't match.";
export const ALREADY_HAS_USERS =
  "This server already has users. Use the Sign in tab instead — if you've lost the admin password, ask whoever bootstrapped the server to reset it for you from the Admin panel.";
export const WRONG_CREDENTIALS = "That email and password combination doesn't match.";

export const MIN_PASSWORD_LENGTH = 8;

interface ErrorLike {
  status?: unknown;
  code?: unknown;
  message?: unknown;
  name?: unknown;
}

/** A refusal of the server (an ApiRequestError), told by name so a reloaded module's class still counts. */
function apiError(failure: unknown): { status: number; code: string; message: string } | null {
  if (!(failure instanceof Error) || failure.name !== "ApiRequestError") return null;
  const fields = failure as ErrorLike;
  return { status: Number(fields.status), code: String(fields.code), message: failure.message };
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/** "<code>: <message>" for a server refusal, else the failure's own message. */
export function failureText(failure: unknown): string {
  const api = apiError(failure);
  return api ? `${api.code}: ${api.message}` : messageOf(failure);
}

/** Trailing "/" removed, then blanks; then the two checks in order. */
export function checkServerUrl(typed: string): { url: string } | { error: string } {
  const url = typed.replace(/\/+$/, "").trim();
  if (url === "") return { error: URL_REQUIRED };
  if (!/^https?:\/\//i.test(url)) return { error: URL_SCHEME };
  return { url };
}

export function healthNotOk(status: string): string {
  return `Server replied with status='${status}', expected 'ok'`;
}

export function probeFailureText(failure: unknown): string {
  return `Could not reach the server: ${failureText(failure)}`;
}

export interface BootstrapForm {
  email: string;
  displayName: string;
  password: string;
  confirm: string;
}

/** The first failing check's text, or null when the form may be sent. */
export function checkBootstrap(form: BootstrapForm): string | null {
  if (!form.email.includes("@")) return EMAIL_INVALID;
  if (form.displayName.trim() === "") return NAME_REQUIRED;
  if (form.password.length < MIN_PASSWORD_LENGTH) return PASSWORD_SHORT;
  if (form.password !== form.confirm) return PASSWORDS_DIFFER;
  return null;
}

export function bootstrapErrorText(failure: unknown): string {
  const api = apiError(failure);
  if (!api) return messageOf(failure);
  if (api.status === 409 || api.code === "conflict") return ALREADY_HAS_USERS;
  if (api.status === 400 || api.code === "bad_request") return api.message;
  return `${api.code}: ${api.message}`;
}

export function signInErrorText(failure: unknown): string {
  const api = apiError(failure);
  if (!api) return messageOf(failure);
  if (api.code === "invalid_credentials") return WRONG_CREDENTIALS;
  if (api.code === "error") {
    return `Could not reach the server (${api.message}). Check the server is running and your network connection.`;
  }
  return `${api.code}: ${api.message}`;
}

/** " — version <v>, <n> user." for exactly one user, " users." otherwise. */
export function serverLine(meta: MetaInfo): string {
  return ` — version ${meta.version}, ${meta.user_count} ${meta.user_count === 1 ? "user" : "users"}.`;
}

export function bootstrapServerLine(meta: MetaInfo): string {
  return ` — version ${meta.version}.`;
}
