// One attachment made ready for an export: its bytes, a file name unique in
// its media folder, and the texts by which a note body may refer to it.

import type { AttachmentRef } from "../api/records";
import { extensionForMime, sanitizeExportName, uniqueExportName, type NameRegistry } from "./names";

export interface FetchedAttachment {
  filename: string;
  mime_type: string;
  bytes: Uint8Array;
  bodyRefs: string[];
}

/** How the builders read an attachment's bytes (the server's download). */
export type ReadAttachmentBytes = (ref: AttachmentRef) => Promise<Uint8Array>;

const OWN_EXTENSION = /\.[A-Za-z0-9]+$/;

/** "att://<id>", then "media/<hash><own extension>", then "media/<hash>", as present. */
export function bodyRefs(ref: AttachmentRef): string[] {
  const refs: string[] = [];
  if (ref.server_id !== null && ref.server_id !== undefined) refs.push(`att://${ref.server_id}`);
  if (ref.hash) {
    const own = OWN_EXTENSION.exec(ref.filename ?? "");
    if (own) refs.push(`media/${ref.hash}${own[0]}`);
    refs.push(`media/${ref.hash}`);
  }
  return refs;
}

function baseName(ref: AttachmentRef): string {
  if (ref.filename && ref.filename.trim() !== "") return sanitizeExportName(ref.filename);
  const id = ref.server_id !== null && ref.server_id !== undefined ? String(ref.server_id) : (ref.hash ?? "").slice(0, 8);
  return sanitizeExportName(`attachment-${id}.${extensionForMime(ref.mime_type)}`);
}

export async function fetchExportAttachment(
  ref: AttachmentRef,
  names: NameRegistry,
  readBytes: ReadAttachmentBytes,
): Promise<FetchedAttachment> {
  const bytes = await readBytes(ref);
  return { filename: uniqueExportName(names, baseName(ref)), mime_type: ref.mime_type, bytes, bodyRefs: bodyRefs(ref) };
}

const PATTERN_CHARACTERS = /[.*+?^${}()|[\]\\]/g;

/**
 * Replaces every reference in text by target(attachment), matched literally.
 * One pass over the longest alternatives first, so att://12 never eats the
 * start of att://123 and media/<hash> never that of media/<hash>.png.
 */
export function rewriteBodyRefs(
  text: string,
  fetched: readonly FetchedAttachment[],
  target: (attachment: FetchedAttachment) => string,
): string {
  const byRef = new Map<string, FetchedAttachment>();
  for (const attachment of fetched) {
    for (const ref of attachment.bodyRefs) if (!byRef.has(ref)) byRef.set(ref, attachment);
  }
  if (byRef.size === 0) return text;
  const refs = [...byRef.keys()].sort((a, b) => b.length - a.length);
  // An id is whole only where no digit follows: att://12 is no part of att://129 of another note.
  const literal = (ref: string) => ref.replace(PATTERN_CHARACTERS, "\\$&") + (ref.startsWith("att://") ? "(?![0-9])" : "");
  const pattern = new RegExp(refs.map(literal).join("|"), "g");
  const targets = new Map<FetchedAttachment, string>();
  return text.replace(pattern, (ref) => {
    const attachment = byRef.get(ref) as FetchedAttachment;
    let replacement = targets.get(attachment);
    if (replacement === undefined) {
      replacement = target(attachment);
      targets.set(attachment, replacement);
    }
    return replacement;
  });
}
