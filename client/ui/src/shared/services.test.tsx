import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { expect, it, vi } from "vitest";

import { facadeFor } from "../testSupport/facade";
import { makeLogin } from "../testSupport/records";
import { setIdleLockMinutes } from "../services/preferences";
import { servicesFor, ServicesProvider, useConnectionStatus, useIdleLockMinutes, useServices } from "./services";

function testServices() {
  const facade = facadeFor({ login: () => makeLogin({ user: { id: "u-2", email: "n@c.t", display_name: "Nurse Ann", role: "nurse" } }) }, { session: false });
  return { facade, services: servicesFor({ api: facade.api, store: facade.store, restApi: facade.rest, events: facade.events }) };
}

it("gives every screen the same status object until the connection event fires", async () => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  const { facade, services } = testServices();
  const seen: unknown[] = [];
  let redraw = () => {};
  function Probe() {
    const [, setCount] = useState(0);
    redraw = () => setCount((n) => n + 1);
    const status = useConnectionStatus();
    seen.push(status);
    return <p>{status.user?.display_name ?? "nobody"}</p>;
  }
  render(
    <ServicesProvider services={services}>
      <Probe />
    </ServicesProvider>,
  );
  expect(screen.getByText("nobody")).toBeTruthy();
  act(() => redraw());
  expect(new Set(seen).size).toBe(1);

  await act(() => facade.api.login("n@c.t", "pw-12345678"));
  expect(screen.getByText("Nurse Ann")).toBeTruthy();
  // The facade's own store and events, never the page's window.
  expect(facade.fired()).toBe(1);
  expect(facade.callsOf("login")[0]!.connection.baseUrl).toBe("http://clinic.test:8443");
});

it("refuses a screen drawn without services", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  function Lost() {
    useServices();
    return null;
  }
  expect(() => render(<Lost />)).toThrow("no ServicesProvider");
});

it("re-reads the idle-lock period only when the settings announce a change", () => {
  localStorage.setItem("velmora.idleLockMinutes", "30");
  function Probe() {
    return <p>{useIdleLockMinutes()}</p>;
  }
  render(<Probe />);
  screen.getByText("30");
  localStorage.setItem("velmora.idleLockMinutes", "60");
  screen.getByText("30");
  act(() => setIdleLockMinutes(5));
  screen.getByText("5");
  localStorage.clear();
});
