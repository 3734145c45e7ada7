// A facade on a fake endpoint table and a store of its own, per test.

import { CONNECTION_CHANGED_EVENT, CONNECTION_KEY, ConnectionStore, type ConnectionSettings } from "../services/api/connectionStore";
import { createApi } from "../services/api";
import type { AuthUser } from "../services/rest/wire";
import { fakeRestApi, type RestAnswers } from "./fakeRestApi";
import { fakeStorage, makeUser } from "./records";

export const SERVER = "http://clinic.test:8443";

export interface FacadeSetup {
  /** Saved settings; by default a saved server URL and no e-mail. */
  settings?: Partial<ConnectionSettings>;
  /** A signed-in session; false for none. */
  session?: { token: string; user: AuthUser } | false;
  storage?: Storage;
}

export function facadeFor(answers: RestAnswers = {}, setup: FacadeSetup = {}) {
  const fake = fakeRestApi(answers);
  const settings = { baseUrl: SERVER, lastEmail: null, ...setup.settings };
  const storage = setup.storage ?? fakeStorage({ [CONNECTION_KEY]: JSON.stringify(settings) });
  const events = new EventTarget();
  let fired = 0;
  events.addEventListener(CONNECTION_CHANGED_EVENT, () => (fired += 1));
  const store = new ConnectionStore({ storage, events });
  const session = setup.session ?? { token: "tok-1", user: makeUser() };
  if (session) store.startSession(session.token, session.user);
  const api = createApi({ rest: fake.rest, store });
  return { ...fake, api, store, storage, events, fired: () => fired };
}
