// Attachment references as a body stores them ("att://<id>", "media/<hash>[.ext]")
// and the server URLs the web view loads them from.

import { conversionSession } from "./session";

const ATTACHMENT_BY_ID = /^att:\/\/(\d+)$/;
const ATTACHMENT_BY_HASH = /^media\/([0-9a-fA-F]+)(?:\.[A-Za-z0-9]+)?$/;
/** A leading "./" or run of "/", which bodies from other tools carry. */
export const LEADING_DOT_SLASHES = /^\.?\/+/;

/**
 * The URL of a stored reference on the server at baseUrl, with the session
 * token as a query so an `img` can load it; any other reference comes back
 * cleaned but otherwise as given.
 */
export function resolveAttachmentUrl(baseUrl: string | null | undefined, ref: string): string {
  const base = (baseUrl ?? "").replace(/[/\\]+$/, "");
  const cleaned = ref.replace(/\\/g, "/").replace(LEADING_DOT_SLASHES, "");
  const token = conversionSession().authToken();
  const suffix = token ? `?token=${encodeURIComponent(token)}` : "";

  const byId = ATTACHMENT_BY_ID.exec(cleaned);
  if (byId) return `${base}/api/attachments/${byId[1]}${suffix}`;
  const byHash = ATTACHMENT_BY_HASH.exec(cleaned);
  if (byHash) return `${base}/api/attachments/by-hash/${byHash[1]}${suffix}`;
  return cleaned;
}
