// The Markdown payload of one note: its attachments fetched one after the
// other and named in the media folder's registry, the body's references
// pointing at those files.

import type { NoteDetail } from "../api/records";
import type { ExportNote } from "../native";
import { fetchExportAttachment, rewriteBodyRefs, type FetchedAttachment, type ReadAttachmentBytes } from "./attachments";
import { bytesToBase64 } from "./base64";
import { mediaLinkTarget, sanitizeExportName, type NameRegistry } from "./names";

export async function buildExportPayload(
  note: NoteDetail,
  names: NameRegistry,
  readBytes: ReadAttachmentBytes,
): Promise<{ payload: ExportNote; fetched: FetchedAttachment[] }> {
  const fetched: FetchedAttachment[] = [];
  for (const ref of note.attachments) fetched.push(await fetchExportAttachment(ref, names, readBytes));
  const payload: ExportNote = {
    title: sanitizeExportName(note.title || "Untitled"),
    body: rewriteBodyRefs(note.body_md, fetched, (attachment) => mediaLinkTarget(attachment.filename)),
    attachments: fetched.map((attachment) => ({
      filename: attachment.filename,
      mime_type: attachment.mime_type,
      data_base64: bytesToBase64(attachment.bytes),
    })),
  };
  return { payload, fetched };
}
