// The one document a PDF is rendered from. It must stand alone and run
// nothing: every note's HTML passes the note allow-list before the
// attachments go in as data URLs, and the policy line forbids any load but
// data images, fonts and the inline style.

import type { NoteDetail } from "../api/records";
import { markdownToHtml } from "../conversion/markdownToHtml";
import { sanitizeNoteHtml } from "../conversion/sanitizeNoteHtml";
import { UNKNOWN_MEDIA_TYPE } from "../rest/wire";
import { parseServerTime } from "../time/serverTime";
import { fetchExportAttachment, rewriteBodyRefs, type ReadAttachmentBytes } from "./attachments";
import { bytesToBase64 } from "./base64";
import { mapWithConcurrency } from "./concurrency";

/** Notes rendered at a time, and attachment downloads per note. */
export const PRINTABLE_NOTES_AT_ONCE = 8;
export const PRINTABLE_DOWNLOADS_PER_NOTE = 4;

export const PRINTABLE_POLICY =
  "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

/** Selector and declarations, one rule per line of the style block. */
export const PRINTABLE_STYLE_RULES: ReadonlyArray<readonly [string, readonly string[]]> = [
  ["body", ['font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif', "color: #1a1d22", "padding: 32px", "line-height: 1.45"]],
  ["section.note", ["page-break-after: always"]],
  ["section.note:last-child", ["page-break-after: auto"]],
  ["section.note h1", ["margin: 0 0 4px", "font-size: 22px", "font-weight: 600", "letter-spacing: -0.01em"]],
  ["section.note .meta", ["color: #6b7280", "font-size: 12px", "margin-bottom: 18px"]],
  ["section.note .body", ["font-size: 14px"]],
  ["img", ["max-width: 100%", "height: auto"]],
  ["table", ["border-collapse: collapse", "margin: 12px 0"]],
  ["th, td", ["border: 1px solid #d1d5db", "padding: 6px 10px", "vertical-align: top"]],
  ["pre", ["background: #f6f6f7", "padding: 12px", "border-radius: 4px", "overflow-x: auto"]],
  ["code", ['font-family: "SF Mono", "JetBrains Mono", Consolas, monospace', "font-size: 0.9em"]],
  ["blockquote", ["border-left: 3px solid #d1d5db", "margin: 12px 0", "padding: 4px 12px", "color: #4b5563"]],
  ["a.note-link", ["color: #0e7c7b", "text-decoration: underline"]],
];

/** "&" first, then "<", ">" and the double quote; the apostrophe stays. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

/** Date and time in the user's locale; a text that is no server time, as stored. */
export function formatExportTime(text: string): string {
  const time = parseServerTime(text);
  return time ? time.toLocaleString() : text;
}

// A media type is text from whoever uploaded the file; in a data URL inside an
// attribute only a plain type/subtype may stand.
const PLAIN_MEDIA_TYPE = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*\/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$/;

function dataUrl(mimeType: string, bytes: Uint8Array): string {
  const type = PLAIN_MEDIA_TYPE.test(mimeType) ? mimeType : UNKNOWN_MEDIA_TYPE;
  return `data:${type};base64,${bytesToBase64(bytes)}`;
}

function styleLine([selector, declarations]: readonly [string, readonly string[]]): string {
  return `  ${selector} { ${declarations.map((declaration) => `${declaration};`).join(" ")} }`;
}

/**
 * A checklist item prints with its state in front: paper has no check box
 * to tick, and a ticked item must not read like an open one.
 */
function markTaskItems(html: string): string {
  return html.replace(/<li data-type="taskItem" data-checked="(true|false)">/g, (item, checked: string) => `${item}${checked === "true" ? "☑" : "☐"} `);
}

async function noteSection(note: NoteDetail, readBytes: ReadAttachmentBytes): Promise<string> {
  const names = new Set<string>();
  const fetched = await mapWithConcurrency(note.attachments, PRINTABLE_DOWNLOADS_PER_NOTE, (ref) =>
    fetchExportAttachment(ref, names, readBytes),
  );
  const html = rewriteBodyRefs(
    markTaskItems(sanitizeNoteHtml(markdownToHtml(note.body_md))),
    fetched,
    (attachment) => dataUrl(attachment.mime_type, attachment.bytes),
  );
  return (
    `<section class="note"><h1>${escapeHtml(note.title || "Untitled")}</h1>` +
    `<div class="meta">${escapeHtml(formatExportTime(note.updated_at))}</div>` +
    `<div class="body">${html}</div></section>`
  );
}

export async function buildPrintableHtml(notes: readonly NoteDetail[], documentTitle: string, readBytes: ReadAttachmentBytes): Promise<string> {
  const sections = await mapWithConcurrency(notes, PRINTABLE_NOTES_AT_ONCE, (note) => noteSection(note, readBytes));
  return [
    "<!doctype html>",
    '<html lang="en">',
    "<head>",
    '<meta charset="utf-8" />',
    `<meta http-equiv="Content-Security-Policy" content="${PRINTABLE_POLICY}" />`,
    `<title>${escapeHtml(documentTitle)}</title>`,
    "<style>",
    ...PRINTABLE_STYLE_RULES.map(styleLine),
    "</style>",
    "</head>",
    "<body>",
    sections.join("\n"),
    "</body>",
    "</html>",
  ].join("\n");
}
