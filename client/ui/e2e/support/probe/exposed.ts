// What the probe page puts on window.probe for page.evaluate: the interface's
// own modules, built from src/ exactly as the packed page uses them, the
// bare converters the conversion benchmark measures them against, and a host
// for the export dialog until the workspace opens it from its own entries.

import { Marked } from "marked";
import { createElement, useState, type ComponentType } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import TurndownService from "turndown";

import { api, connectionStore } from "../../../src/services/api";
import { htmlToMarkdown } from "../../../src/services/conversion/htmlToMarkdown";
import { markdownToHtml } from "../../../src/services/conversion/markdownToHtml";
import { resolveAttachmentUrl } from "../../../src/services/conversion/resolveAttachmentUrl";
import { sanitizeNoteHtml } from "../../../src/services/conversion/sanitizeNoteHtml";
import { installConversionSession } from "../../../src/services/conversion/session";
import { installPageConversionSession } from "../../../src/app/pageServices";
import * as native from "../../../src/services/native";
import { apiRequest } from "../../../src/services/rest/apiRequest";
import { ApiRequestError } from "../../../src/services/rest/ApiRequestError";
import { restApi } from "../../../src/services/rest/restApi";
import { servicesFor, ServicesProvider } from "../../../src/shared/services";
import { ExportModal } from "../../../src/workspace/export/ExportModal";
import { RealtimeProvider } from "../../../src/collab/RealtimeProvider";
import { NoteEditor, type NoteEditorProps } from "../../../src/editor/NoteEditor";
import { documentMarkdown } from "../../../src/editor/documentMarkdown";
import type { ExportScope } from "../../../src/workspace/export/exportFormats";
import { ExportServicesContext, type ExportServices } from "../../../src/workspace/export/exportServices";
import { NoteList } from "../../../src/workspace/notelist/NoteList";
import { Sidebar } from "../../../src/workspace/sidebar/Sidebar";

const exportServices: ExportServices = {
  api,
  openDialog: native.openDialog,
  saveDialog: native.saveDialog,
  openPath: native.openPath,
  openUrl: native.openUrl,
};

/** As the main view does: the dialog closes on onDone and the message shows as a notice. */
function ExportHost({ scope }: { scope: ExportScope }) {
  const [open, setOpen] = useState(true);
  const [message, setMessage] = useState<string | null>(null);
  return createElement(
    ExportServicesContext.Provider,
    { value: exportServices },
    open
      ? createElement(ExportModal, {
          scope,
          onClose: () => setOpen(false),
          onDone: (text: string) => {
            setOpen(false);
            setMessage(text);
          },
        })
      : null,
    message !== null ? createElement("div", { className: "export-host__message" }, message) : null,
  );
}

let exportRoot: Root | undefined;
let exportOpenings = 0;

const exportHost = {
  /** Shows a fresh dialog for scope in #root, replacing any earlier one. */
  open(scope: ExportScope): void {
    exportRoot ??= createRoot(document.getElementById("root")!);
    exportOpenings += 1;
    exportRoot.render(createElement(ExportHost, { key: exportOpenings, scope }));
  },
};

// As the boot step does before the first screen: the conversions read the page's session.
installPageConversionSession();

const pageServices = servicesFor({ api, store: connectionStore, restApi, events: window });
let mountings = 0;
let mounted: ComponentType<never> | undefined;

function draw<P extends object>(component: ComponentType<P>, props: P): void {
  exportRoot!.render(
    createElement(ServicesProvider, { services: pageServices, children: createElement(component, { key: mountings, ...props }) }),
  );
}

/**
 * Draws one component of the interface in #root, inside the page's services,
 * replacing whatever the probe drew there before (benchmarks of the list and
 * the editor mount them with their props this way).
 */
function mount<P extends object>(component: ComponentType<P>, props: P): void {
  exportRoot ??= createRoot(document.getElementById("root")!);
  mountings += 1;
  mounted = component as ComponentType<never>;
  draw(component, props);
}

/** Hands the mounted component new props (no remount), drawn before it returns. */
function update<P extends object>(props: P): void {
  if (!mounted) throw new Error("probe.update: nothing mounted");
  const component = mounted as unknown as ComponentType<P>;
  flushSync(() => draw(component, props));
}

/** The note editor with the hub the workspace gives it (one that never connects). */
function HostedNoteEditor(props: NoteEditorProps) {
  return createElement(RealtimeProvider, { enabled: false, currentUserId: null, children: createElement(NoteEditor, props) });
}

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
  documentMarkdown,
  resolveAttachmentUrl,
  sanitizeNoteHtml,
  exportHost,
  mount,
  NoteEditor: HostedNoteEditor,
  update,
  flushSync,
  workspace: { Sidebar, NoteList },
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
