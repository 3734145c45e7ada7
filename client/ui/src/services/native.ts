// The one place where the page meets the native shell. Everything that crosses
// the shell's channel goes through invokeNative, so a failure always reaches the
// interface as one plain string, whatever the channel rejected with. The command
// names and argument keys mirror client/bridge-commands.json (checked by test).

import { bytesToBase64 } from "./export/base64";
import type { UploadEnexResponse } from "./rest/wire";

export interface BridgeMessage {
  cmd: string;
  args: Record<string, unknown>;
}

interface ShellChannel {
  postMessage(message: BridgeMessage): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velmora?: ShellChannel } };
  }
}

export const NOT_INSIDE_SHELL = "not running inside the desktop shell";

function shellChannel(): ShellChannel | undefined {
  if (typeof window === "undefined") return undefined;
  const channel = window.webkit?.messageHandlers?.velmora;
  return typeof channel?.postMessage === "function" ? channel : undefined;
}

let insideShell: boolean | undefined;

/** True when the shell's channel is present (main window only). Decided once per page. */
export function isInsideShell(): boolean {
  if (insideShell === undefined) insideShell = shellChannel() !== undefined;
  return insideShell;
}

/**
 * WebKitGTK rejects with an Error carrying the native text; the shell's
 * contract is a plain string, so that is what every caller sees.
 */
export function nativeFailureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return String(failure);
}

/**
 * Commands whose arguments can run to tens or hundreds of MB. WebKitGTK
 * carries a channel message's strings at a few MB a second, so inside the
 * shell these go as the body of a POST to the app's own scheme, which the
 * shell routes exactly as it routes the channel's messages.
 */
export const BODY_COMMANDS: ReadonlySet<string> = new Set([
  "open_attachment_in_default_app",
  "export_note_markdown",
  "export_notebook_markdown",
  "export_vault_markdown",
]);
/** Where the shell takes a call as a request body, on the page's own origin. */
export const NATIVE_CALL_PATH = "/.native-call";
export const NATIVE_CALL_HEADER = "Velmora-Native-Call";
/** Given when raw content follows the message in the body: the message's length in bytes. */
export const MESSAGE_LENGTH_HEADER = "Velmora-Message-Length";
const APP_PROTOCOL = "velmora:";

/** The body road exists where the shell serves the page; elsewhere (a test's stand-in) the channel takes every call. */
function servedByShell(): boolean {
  return typeof location !== "undefined" && location.protocol === APP_PROTOCOL;
}

/**
 * 200 carries the result's JSON; any other status the failure's text.
 * `attached` raw bytes follow the message's JSON in the body.
 */
async function postAsBody(message: BridgeMessage, attached?: Uint8Array): Promise<unknown> {
  const text = JSON.stringify(message);
  const headers: Record<string, string> = { "Content-Type": "application/json", [NATIVE_CALL_HEADER]: "1" };
  let body: string | Uint8Array<ArrayBuffer> = text;
  if (attached) {
    const json = new TextEncoder().encode(text);
    const joined = new Uint8Array(json.length + attached.length);
    joined.set(json);
    joined.set(attached, json.length);
    body = joined;
    headers["Content-Type"] = "application/octet-stream";
    headers[MESSAGE_LENGTH_HEADER] = String(json.length);
  }
  const response = await fetch(NATIVE_CALL_PATH, { method: "POST", headers, body, cache: "no-store" });
  if (!response.ok) throw await response.text();
  return response.json();
}

async function call<T>(command: string, args: Record<string, unknown>, attached?: Uint8Array): Promise<T> {
  const channel = isInsideShell() ? shellChannel() : undefined;
  if (!channel) throw NOT_INSIDE_SHELL;
  const message = { cmd: command, args };
  try {
    if (BODY_COMMANDS.has(command) && servedByShell()) return (await postAsBody(message, attached)) as T;
    return (await channel.postMessage(message)) as T;
  } catch (failure) {
    throw nativeFailureText(failure);
  }
}

/** Calls a native command by name; rejects with a plain string. Outside the shell nothing is called. */
export function invokeNative<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>(command, args);
}

// ---- records that cross the channel (snake_case where the native side decodes them)

export type LogLevel = "error" | "warn" | "info" | "debug";

export interface FrontendLogEntry {
  level: LogLevel;
  target: string;
  message: string;
}

export interface UploadEnexArgs {
  server_url: string;
  bearer_token: string;
  file_path: string;
  notebook_name?: string | null;
  job_id?: string | null;
}

export interface OpenAttachmentArgs {
  filename: string | null;
  mime: string;
  bytes: Uint8Array | readonly number[];
}

export interface ExportAttachment {
  filename: string;
  mime_type: string;
  data_base64: string;
}

export interface ExportNote {
  title: string;
  body: string;
  attachments: ExportAttachment[];
}

export interface ExportNotebook {
  name: string;
  notes: ExportNote[];
}

export interface ExportVault {
  notebooks: ExportNotebook[];
}

export interface NoteExportSummary {
  destination: string;
  kind: string;
}

export interface NotebookExportSummary {
  destination: string;
  kind: string;
  notes_exported: number;
  attachments_copied: number;
}

export interface VaultExportSummary {
  destination: string;
  notes_exported: number;
  attachments_copied: number;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

// ---- the client's own commands

export function logFrontend(entry: FrontendLogEntry): Promise<null> {
  return invokeNative("log_frontend", { entry });
}

export function logFilePath(): Promise<string> {
  return invokeNative("log_file_path");
}

export function openLogDirectory(): Promise<null> {
  return invokeNative("open_log_directory");
}

export function pdfFromHtml(html: string, dest: string): Promise<NoteExportSummary> {
  return invokeNative("pdf_from_html", { html, dest });
}

export function pdfExportAvailable(): Promise<boolean> {
  return invokeNative("pdf_export_available");
}

export function statFileSize(path: string): Promise<number> {
  return invokeNative("stat_file_size", { path });
}

export function uploadEnexFile(args: UploadEnexArgs): Promise<UploadEnexResponse> {
  return invokeNative("upload_enex_file", { args });
}

/**
 * The shell takes the content in place of the `bytes` list as raw bytes
 * after the message, where the app's scheme carries the call, or else as
 * one Base64 text (`data_base64`): 20 million numbers took WebKitGTK over a
 * minute to carry, and as JSON text they are four times the size.
 */
export function openAttachmentInDefaultApp({ bytes, ...named }: OpenAttachmentArgs): Promise<string> {
  const command = "open_attachment_in_default_app";
  if (servedByShell()) return call(command, { args: named }, bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes));
  return call(command, { args: { ...named, data_base64: bytesToBase64(bytes) } });
}

export function exportNoteMarkdown(note: ExportNote, dest: string): Promise<NoteExportSummary> {
  return invokeNative("export_note_markdown", { note, dest });
}

export function exportNotebookMarkdown(notebook: ExportNotebook, destDir: string): Promise<NotebookExportSummary> {
  return invokeNative("export_notebook_markdown", { notebook, destDir });
}

export function exportVaultMarkdown(vault: ExportVault, destDir: string): Promise<VaultExportSummary> {
  return invokeNative("export_vault_markdown", { vault, destDir });
}

// ---- the shell's own services

/** null when cancelled; a list only when `multiple` was asked for. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeNative("dialog.open", { ...options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokeNative("dialog.save", { ...options });
}

export function isNotificationPermissionGranted(): Promise<boolean> {
  return invokeNative("notification.is_permission_granted");
}

export function notify(title: string, body: string): Promise<null> {
  return invokeNative("notification.notify", { title, body });
}

export function openUrl(url: string): Promise<null> {
  return invokeNative("opener.open_url", { url });
}

export function openPath(path: string): Promise<null> {
  return invokeNative("opener.open_path", { path });
}
