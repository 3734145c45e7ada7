// Component tests draw a screen inside a provider whose services are a
// facadeFor() facade and its fake endpoint table: nothing reaches the page's
// store, its local storage or the network.

import { render } from "@testing-library/react";
import type { ReactElement } from "react";

import { servicesFor, ServicesProvider, type Services } from "../shared/services";
import type { RestAnswers } from "./fakeRestApi";
import { facadeFor, type FacadeSetup } from "./facade";

export function servicesForTest(answers: RestAnswers = {}, setup: FacadeSetup = {}, overrides: Partial<Services> = {}) {
  const facade = facadeFor(answers, setup);
  const services: Services = {
    ...servicesFor({ api: facade.api, store: facade.store, restApi: facade.rest, events: facade.events }),
    ...overrides,
  };
  return { ...facade, services };
}

export function renderWithServices(ui: ReactElement, services: Services) {
  return render(<ServicesProvider services={services}>{ui}</ServicesProvider>);
}
