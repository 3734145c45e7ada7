// What the probe page puts on window.probe for page.evaluate: the interface's
// own modules, built from src/ exactly as the packed page uses them.

import * as native from "../../../src/services/native";
import { apiRequest } from "../../../src/services/rest/apiRequest";
import { ApiRequestError } from "../../../src/services/rest/ApiRequestError";
import { restApi } from "../../../src/services/rest/restApi";

export const exposed = { apiRequest, ApiRequestError, native, restApi };

export type Probe = typeof exposed;

declare global {
  interface Window {
    probe: Probe;
  }
}
