// The first code of the packed script. The order is fixed: the theme and the
// font lists come first so the page never flashes the wrong colours and its
// first layout looks up only fonts the desktop can have, the error hooks come
// before anything that could fail, and the conversions learn the session
// before the first screen can save a note.

import { createElement, StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { installPageConversionSession, pageServices } from "./pageServices";
import { ServicesProvider } from "../shared/services";
import { App } from "./App";
import { dumpVelmoraCrashes, recordCrash } from "../services/crashLog";
import { installGlobalErrorHandlers, logger } from "../services/logger";
import { applyFontFamilies } from "../services/fontFamilies";
import { initTheme } from "../services/preferences";

declare global {
  interface Window {
    dumpVelmoraCrashes?: typeof dumpVelmoraCrashes;
  }
}

export function boot(): void {
  initTheme();
  applyFontFamilies();
  installGlobalErrorHandlers();
  logger.info("main", "velmora client booted", {
    ua: typeof navigator === "undefined" ? "(no nav)" : navigator.userAgent,
  });

  // Alongside the logger's hooks: every uncaught error is both logged and recorded.
  window.addEventListener("error", (event: ErrorEvent) => {
    recordCrash("window.error", event.error ?? event.message, {
      filename: event.filename,
      lineno: event.lineno,
      colno: event.colno,
    });
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    recordCrash("unhandledrejection", event.reason);
  });
  window.dumpVelmoraCrashes = dumpVelmoraCrashes;

  installPageConversionSession();
  const services = pageServices();

  const rootElement = document.getElementById("root");
  if (rootElement === null) throw new Error("the page has no #root element");
  createRoot(rootElement).render(
    createElement(StrictMode, null, createElement(ServicesProvider, { services, children: createElement(App) })),
  );
}
