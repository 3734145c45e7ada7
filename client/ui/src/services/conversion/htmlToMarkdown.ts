// The editor's HTML back to the stored Markdown dialect.

import TurndownService from "turndown";

import { addNoteRules } from "./rules";
import { conversionSession } from "./session";
import { rewriteUrlAttributes } from "./urlAttributes";

const ATTACHMENT_BY_ID_PATH = /^\/api\/attachments\/(\d+)$/;
const ATTACHMENT_BY_HASH_PATH = /^\/api\/attachments\/by-hash\/([0-9a-fA-F]+)$/;
const FIRST_MEDIA_RUN = /media\/[^?#"'\s)]*/;
const URL_PARTS = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)/;
const DEFAULT_PORTS: Record<string, string> = { http: "80", https: "443" };

interface UrlOrigin {
  /** scheme://host:port, lower case, default port left out. */
  key: string;
  scheme: string;
  path: string;
}

/**
 * Scheme, host and port compared as text: the app's own scheme has an opaque
 * origin in URL parsing, and hosts are compared without regard to case.
 */
function originOf(url: string): UrlOrigin | null {
  const parts = URL_PARTS.exec(url);
  if (!parts) return null;
  const scheme = parts[1]!.toLowerCase();
  let hostAndPort = parts[2]!.replace(/^[^@]*@/, "").toLowerCase();
  const port = /:(\d*)$/.exec(hostAndPort);
  if (port && (port[1] === "" || port[1] === DEFAULT_PORTS[scheme])) hostAndPort = hostAndPort.slice(0, port.index);
  return { key: `${scheme}://${hostAndPort}`, scheme, path: parts[3]! };
}

function firstMediaRun(value: string): string | null {
  return FIRST_MEDIA_RUN.exec(value)?.[0] ?? null;
}

/** An address of the server's own attachment routes, under the saved URL's path. */
function serverAttachmentRef(value: UrlOrigin, server: UrlOrigin): string | null {
  const basePath = server.path.replace(/\/+$/, "");
  if (!value.path.startsWith(basePath)) return null;
  const path = value.path.slice(basePath.length);
  const byId = ATTACHMENT_BY_ID_PATH.exec(path);
  if (byId) return `att://${byId[1]}`;
  const byHash = ATTACHMENT_BY_HASH_PATH.exec(path);
  return byHash ? `media/${byHash[1]}` : null;
}

/**
 * The reference a saved body holds in place of an address that the editor
 * loaded it from, or null to keep the value. Only the saved server's, the
 * page's own and asset: addresses are references; every other address (a
 * link to another site, a file:) is the user's and stays exactly as it is.
 */
export function storedReference(value: string, serverUrl: string, pageUrl: string): string | null {
  const origin = originOf(value);
  if (!origin) return null;
  if (origin.scheme === "asset") return firstMediaRun(value);
  const server = serverUrl ? originOf(serverUrl) : null;
  if (server && (origin.scheme === "http" || origin.scheme === "https") && origin.key === server.key) {
    return serverAttachmentRef(origin, server) ?? firstMediaRun(value);
  }
  const page = pageUrl ? originOf(pageUrl) : null;
  if (page && origin.key === page.key) return firstMediaRun(value);
  return null;
}

/**
 * Text the converter's escaping can change holds one of these; most text of
 * a note holds none, and the escaping's thirteen passes over every text node
 * are a large share of the time a long note takes to save.
 */
const MAY_NEED_ESCAPING = /[\\*`[\]_<&]|^[-+=#~>\d]/;

/** An ampersand the Markdown reader would take for the start of a character reference. */
const ENTITY_LIKE_AMPERSAND = /&(?=#?[0-9A-Za-z]+;)/g;

/**
 * Text the user typed is text: a `<` would otherwise open a tag the reader
 * passes through as HTML, and `&lt;` typed as such would come back as `<`.
 * Written as character references, which read back the same in Markdown
 * text and inside the raw HTML islands alike (a backslash does not).
 */
export function escapeTypedMarkup(text: string): string {
  return text.replace(ENTITY_LIKE_AMPERSAND, "&amp;").replace(/</g, "&lt;");
}

export function createNoteConverter(): TurndownService {
  const service = addNoteRules(
    new TurndownService({ headingStyle: "atx", bulletListMarker: "-", codeBlockStyle: "fenced", emDelimiter: "*" }),
  );
  const escapeMarkdown = service.escape.bind(service);
  service.escape = (text: string) => (MAY_NEED_ESCAPING.test(text) ? escapeTypedMarkup(escapeMarkdown(text)) : text);
  return service;
}

const service = createNoteConverter();

/**
 * The Markdown to store for the editor's HTML. The HTML is parsed by the
 * page's own parser (an inert document: nothing in it loads or runs), so the
 * web view and the tests read it alike. No server address and no session
 * token survive into the result.
 */
export function htmlToMarkdown(html: string): string {
  // Handed over as text: the converter parses it itself, while a parsed
  // document it would first copy whole.
  return service.turndown(withStoredReferences(html));
}

/** The server's and the page's addresses in `html` turned back into the references a body stores. */
export function withStoredReferences(html: string): string {
  const serverUrl = conversionSession().serverUrl();
  const pageUrl = globalThis.location?.href ?? "";
  return rewriteUrlAttributes(html, (_tag, value) => storedReference(value, serverUrl, pageUrl));
}

/** What the addresses a save rewrites depend on: a piece converted under other ones is stale. */
export function storedReferenceContext(): string {
  return `${conversionSession().serverUrl()}\n${originOf(globalThis.location?.href ?? "")?.key ?? ""}`;
}
