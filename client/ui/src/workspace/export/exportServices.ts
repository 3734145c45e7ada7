// What the export dialog uses of the facade and the shell, handed down one
// React context: the dialog never imports the page's facade itself, so a
// test (or the screens' service context) decides which one it talks to.

import { createContext, useContext } from "react";

import type { Api } from "../../services/api";
import type { openDialog, openPath, openUrl, saveDialog } from "../../services/native";

export interface ExportServices {
  api: Pick<Api, "exportNote" | "exportNotebook" | "exportMarkdown" | "pdfExportAvailable">;
  openDialog: typeof openDialog;
  saveDialog: typeof saveDialog;
  openPath: typeof openPath;
  openUrl: typeof openUrl;
}

export const ExportServicesContext = createContext<ExportServices | null>(null);

/** The services of the nearest provider; a dialog drawn without one is a programming error. */
export function useExportServices(): ExportServices {
  const services = useContext(ExportServicesContext);
  if (services === null) throw new Error("useExportServices: no ExportServicesContext provider above the export dialog");
  return services;
}
