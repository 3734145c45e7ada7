// The one place where the page meets the native shell. Everything that crosses
// the shell's channel goes through invokeNative, so a failure always reaches the
// interface as one plain string, whatever the channel rejected with. The command
// names and argument keys mirror client/bridge-commands.json (checked by test).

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

/** Calls a native command by name; rejects with a plain string. Outside the shell nothing is called. */
export async function invokeNative<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = isInsideShell() ? shellChannel() : undefined;
  if (!channel) throw NOT_INSIDE_SHELL;
  try {
    return (await channel.postMessage({ cmd: command, args })) as T;
  } catch (failure) {
    throw nativeFailureText(failure);
  }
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
  bytes: number[];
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

export function openAttachmentInDefaultApp(args: OpenAttachmentArgs): Promise<string> {
  return invokeNative("open_attachment_in_default_app", { args });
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
