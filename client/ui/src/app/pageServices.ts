// The running page's services: the facade built on the page's own store and
// window, and the real endpoint table. Only the boot step calls this.

import { api, connectionStore } from "../services/api";
import { installConversionSession } from "../services/conversion/session";
import { restApi } from "../services/rest/restApi";
import { servicesFor, type Services } from "../shared/services";

export function pageServices(): Services {
  return servicesFor({ api, store: connectionStore, restApi, events: window });
}

/**
 * Lets the note conversions read the page's session: image addresses carry
 * its token, and a save turns the saved server's attachment addresses back
 * into "att://" references. Until this runs, a save would keep such an
 * address, token included, inside the note.
 */
export function installPageConversionSession(): void {
  installConversionSession({
    authToken: () => connectionStore.session.token,
    serverUrl: () => connectionStore.settings.baseUrl,
  });
}
