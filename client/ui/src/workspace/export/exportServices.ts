// What the export dialog uses of the facade and the shell, taken from one
// place so a test, or the screens' service context, can hand in its own.

import { createContext, useContext } from "react";

import { api, type Api } from "../../services/api";
import { openDialog, openPath, openUrl, saveDialog } from "../../services/native";

export interface ExportServices {
  api: Pick<Api, "exportNote" | "exportNotebook" | "exportMarkdown" | "pdfExportAvailable">;
  openDialog: typeof openDialog;
  saveDialog: typeof saveDialog;
  openPath: typeof openPath;
  openUrl: typeof openUrl;
}

export const ExportServicesContext = createContext<ExportServices | null>(null);

const pageServices: ExportServices = { api, openDialog, saveDialog, openPath, openUrl };

export function useExportServices(): ExportServices {
  return useContext(ExportServicesContext) ?? pageServices;
}
