import { act } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import { installFakeShell, removeFakeShell } from "../testSupport/fakeShell";

// Each test loads the whole interface afresh, which takes seconds on a busy machine.
const FRESH_LOAD_MS = 30_000;

afterEach(() => {
  removeFakeShell();
  localStorage.clear();
  document.body.innerHTML = "";
});

it("applies the saved theme, renders the root, logs the boot line and records uncaught errors", async () => {
  localStorage.setItem("velmora.theme", "dark");
  document.body.innerHTML = '<div id="root"></div>';
  const shell = installFakeShell();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.resetModules();
  const { boot } = await import("./boot");

  await act(async () => boot());

  expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  expect(document.querySelector(".login-screen h2")?.textContent).toBe("Connect to clinic server");
  const [first] = shell.callsOf("log_frontend") as { entry: { target: string; message: string } }[];
  expect(first?.entry.target).toBe("main");
  expect(first?.entry.message).toBe(`velmora client booted {ua=${navigator.userAgent}}`);

  window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "a.js", lineno: 1, colno: 2 }));
  expect(window.dumpVelmoraCrashes?.()).toMatchObject([{ kind: "window.error", message: "boom", filename: "a.js", lineno: 1, colno: 2 }]);
  expect(shell.callsOf("log_frontend").at(-1)).toMatchObject({ entry: { level: "error", target: "window.error" } });
}, FRESH_LOAD_MS);

it("hands the page's session to the conversions before the first screen is drawn", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.resetModules();
  const { boot } = await import("./boot");
  const { connectionStore } = await import("../services/api");
  const { htmlToMarkdown } = await import("../services/conversion/htmlToMarkdown");

  await act(async () => boot());
  connectionStore.settings.baseUrl = "http://clinic.test:8443";
  connectionStore.startSession("tok/+=", { id: "u-1", email: "a@b.c", display_name: "A", role: "doctor" });

  // A save never keeps the session token inside the note.
  const saved = htmlToMarkdown('<p><img src="http://clinic.test:8443/api/attachments/12?token=tok%2F%2B%3D" alt="scan"></p>');
  expect(saved).toBe("![scan](att://12)");
  connectionStore.clearSession();
}, FRESH_LOAD_MS);
