import { afterEach, expect, it, vi } from "vitest";

import { htmlToMarkdown } from "../conversion/htmlToMarkdown";
import { markdownToHtml } from "../conversion/markdownToHtml";
import { installConversionSession } from "../conversion/session";
import { fakeRestApi } from "../../testSupport/fakeRestApi";
import { fakeStorage, makeLogin } from "../../testSupport/records";
import { ConnectionStore } from "./connectionStore";
import { startFacade } from ".";

afterEach(() => installConversionSession({ authToken: () => null, serverUrl: () => "" }));

it("lets the conversions read the session it holds", async () => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  const store = new ConnectionStore({ storage: fakeStorage(), events: new EventTarget() });
  const { api } = startFacade({ rest: fakeRestApi({ login: () => makeLogin({ token: "tok-9" }) }).rest, store });
  api.setServerUrl("http://s:8443/");
  await api.login("a@b.c", "pw");
  const html = markdownToHtml("![a](att://1)", api.connectionStatus().serverUrl);
  expect(html).toContain('src="http://s:8443/api/attachments/1?token=tok-9"');
  expect(htmlToMarkdown(html)).toBe("![a](att://1)");
});
