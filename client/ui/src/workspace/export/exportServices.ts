// What the export dialog uses of the facade and the shell. It comes from the
// screens' services; a test of the dialog alone may hand in its own through
// ExportServicesContext. The dialog never imports the page's facade itself.

import { createContext, useContext, useMemo } from "react";

import { useServicesIfProvided } from "../../shared/services";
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

/** The dialog's own provider first, else the screens' services; a dialog drawn without either is a programming error. */
export function useExportServices(): ExportServices {
  const own = useContext(ExportServicesContext);
  const screens = useServicesIfProvided();
  const fromScreens = useMemo<ExportServices | null>(
    () =>
      screens === null
        ? null
        : {
            api: screens.api,
            openDialog: screens.native.openDialog,
            saveDialog: screens.native.saveDialog,
            openPath: screens.native.openPath,
            openUrl: screens.native.openUrl,
          },
    [screens],
  );
  const services = own ?? fromScreens;
  if (services === null) throw new Error("useExportServices: no ServicesProvider or ExportServicesContext above the export dialog");
  return services;
}
