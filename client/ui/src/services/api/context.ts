// What every group of facade members is built on: the endpoint table to call
// and the store that holds the connection, session and docket names.

import type { RestApi } from "../rest/restApi";
import type { ConnectionStore } from "./connectionStore";

export interface FacadeContext {
  rest: RestApi;
  store: ConnectionStore;
}

/** The logger target of a member. */
export function target(member: string): string {
  return `api.${member}`;
}
