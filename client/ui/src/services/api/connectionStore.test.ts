import { describe, expect, it } from "vitest";

import { fakeStorage } from "../../testSupport/records";
import { CONNECTION_CHANGED_EVENT, CONNECTION_KEY, ConnectionStore, OLD_CONNECTION_KEY } from "./connectionStore";

function storeOn(storage: Storage, events: EventTarget = new EventTarget()) {
  return new ConnectionStore({ storage, events });
}

describe("loading the settings", () => {
  it.each([
    { name: "a missing key", stored: undefined, baseUrl: "", lastEmail: null },
    { name: "text that is not JSON", stored: "{baseUrl:", baseUrl: "", lastEmail: null },
    { name: "JSON that is not an object", stored: '"http://h"', baseUrl: "", lastEmail: null },
    { name: "a number as URL and an empty e-mail", stored: '{"baseUrl":5,"lastEmail":""}', baseUrl: "", lastEmail: null },
    { name: "an e-mail that is not text", stored: '{"baseUrl":"http://h","lastEmail":7}', baseUrl: "http://h", lastEmail: null },
    { name: "valid settings", stored: '{"baseUrl":"http://h:8443","lastEmail":"a@b.c"}', baseUrl: "http://h:8443", lastEmail: "a@b.c" },
  ])("from $name", ({ stored, baseUrl, lastEmail }) => {
    const storage = fakeStorage(stored === undefined ? {} : { [CONNECTION_KEY]: stored });
    expect(storeOn(storage).settings).toEqual({ baseUrl, lastEmail });
  });

  it("starts empty when the storage refuses to be read", () => {
    expect(storeOn(fakeStorage({}, { reads: true })).settings).toEqual({ baseUrl: "", lastEmail: null });
  });

  it("removes the older layout's key, and shrugs off a refused removal", () => {
    const storage = fakeStorage({ [OLD_CONNECTION_KEY]: '{"baseUrl":"http://old"}', [CONNECTION_KEY]: '{"baseUrl":"http://h"}' });
    expect(storeOn(storage).settings.baseUrl).toBe("http://h");
    expect(storage.getItem(OLD_CONNECTION_KEY)).toBeNull();
    expect(() => storeOn(fakeStorage({}, { writes: true }))).not.toThrow();
  });
});

describe("saving the settings", () => {
  it.each([
    { name: "storage that accepts", fail: {} },
    { name: "storage that refuses", fail: { writes: true } },
  ])("fires the event with $name", ({ fail }) => {
    const events = new EventTarget();
    let fired = 0;
    events.addEventListener(CONNECTION_CHANGED_EVENT, () => (fired += 1));
    const storage = fakeStorage({}, fail);
    const store = storeOn(storage, events);
    store.settings.baseUrl = "http://h";
    store.settings.lastEmail = "a@b.c";
    store.saveSettings();
    expect(fired).toBe(1);
    expect(store.settings.baseUrl).toBe("http://h");
    if (!fail.writes) expect(JSON.parse(storage.getItem(CONNECTION_KEY)!)).toEqual({ baseUrl: "http://h", lastEmail: "a@b.c" });
  });

  it("never writes the session", () => {
    const storage = fakeStorage();
    const store = storeOn(storage);
    store.startSession("secret-token", { id: "u", email: "e", display_name: "d", role: "nurse" });
    store.saveSettings();
    expect(storage.getItem(CONNECTION_KEY)).not.toContain("secret-token");
  });
});

it("labels a docket it has not listed by its id", () => {
  const store = storeOn(fakeStorage());
  store.notebookNameCache.set(3, "Kept");
  expect([store.notebookLabel(3), store.notebookLabel(12)]).toEqual(["Kept", "Notebook #12"]);
});
