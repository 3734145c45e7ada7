// What the probe page puts on window.probe for page.evaluate: the interface's
// own modules, built from src/ exactly as the packed page uses them, and the
// bare converters the conversion benchmark measures them against.

import { Marked } from "marked";
import TurndownService from "turndown";

import { api, connectionStore } from "../../../src/services/api";
import { htmlToMarkdown } from "../../../src/services/conversion/htmlToMarkdown";
import { markdownToHtml } from "../../../src/services/conversion/markdownToHtml";
import { resolveAttachmentUrl } from "../../../src/services/conversion/resolveAttachmentUrl";
import { sanitizeNoteHtml } from "../../../src/services/conversion/sanitizeNoteHtml";
import { installConversionSession } from "../../../src/services/conversion/session";
import * as native from "../../../src/services/native";
import { apiRequest } from "../../../src/services/rest/apiRequest";
import { ApiRequestError } from "../../../src/services/rest/ApiRequestError";
import { restApi } from "../../../src/services/rest/restApi";

const bareMarked = new Marked();
const bareTurndown = new TurndownService();

export const exposed = {
  apiRequest,
  ApiRequestError,
  native,
  restApi,
  api,
  connectionStore,
  installConversionSession,
  markdownToHtml,
  htmlToMarkdown,
  resolveAttachmentUrl,
  sanitizeNoteHtml,
  bare: {
    markdownToHtml: (markdown: string) => bareMarked.parse(markdown, { async: false }) as string,
    htmlToMarkdown: (html: string) => bareTurndown.turndown(html),
  },
};

export type Probe = typeof exposed;

declare global {
  interface Window {
    probe: Probe;
  }
}
