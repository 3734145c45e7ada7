// A stand-in for the endpoint table, built per test: every entry records its
// call (with a copy of the connection it was given) and answers from a table.
// An entry without an answer fails, so a test sees any call it did not expect.

import type { ServerConnection } from "../services/rest/apiRequest";
import { restApi, type RestApi } from "../services/rest/restApi";

type Entry = keyof RestApi;
type ArgsOf<K extends Entry> = Parameters<RestApi[K]> extends [ServerConnection, ...infer Rest] ? Rest : never;

export type RestAnswers = { [K in Entry]?: (...args: ArgsOf<K>) => unknown };

export interface RestCall {
  entry: Entry;
  connection: ServerConnection;
  args: unknown[];
}

export interface FakeRest {
  rest: RestApi;
  calls: RestCall[];
  /** The entries called, in order. */
  entries(): Entry[];
  callsOf(entry: Entry): RestCall[];
}

export function fakeRestApi(answers: RestAnswers = {}): FakeRest {
  const calls: RestCall[] = [];
  const rest: Record<string, unknown> = {};
  for (const entry of Object.keys(restApi) as Entry[]) {
    const call = (connection: ServerConnection, args: unknown[]) => {
      calls.push({ entry, connection: { ...connection }, args });
      const answer = answers[entry] as ((...a: unknown[]) => unknown) | undefined;
      if (!answer) throw new Error(`fake restApi: no answer for ${entry}`);
      return answer(...args);
    };
    // The socket is handed back at once, as the real entry does; every other entry answers a promise.
    rest[entry] =
      entry === "openRealtime"
        ? (connection: ServerConnection, ...args: unknown[]) => call(connection, args)
        : async (connection: ServerConnection, ...args: unknown[]) => call(connection, args);
  }
  return {
    rest: rest as unknown as RestApi,
    calls,
    entries: () => calls.map((call) => call.entry),
    callsOf: (entry) => calls.filter((call) => call.entry === entry),
  };
}

/** A promise settled from outside, to hold a reply back while a test looks. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
