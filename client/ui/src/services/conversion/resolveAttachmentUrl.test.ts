import { afterEach, expect, it } from "vitest";

import { resolveAttachmentUrl } from "./resolveAttachmentUrl";
import { installConversionSession } from "./session";

function signIn(token: string | null) {
  installConversionSession({ authToken: () => token, serverUrl: () => "" });
}
afterEach(() => signIn(null));

it.each([
  { name: "an id, base with a slash", base: "http://h:8443/", ref: "att://12", url: "http://h:8443/api/attachments/12?token=a%20b%2F%2B%3D" },
  { name: "an id, base with a backslash", base: "http://h:8443\\", ref: "att://12", url: "http://h:8443/api/attachments/12?token=a%20b%2F%2B%3D" },
  { name: "a hash with an upper-case extension", base: "http://h", ref: "media/0a1B2c.PNG", url: "http://h/api/attachments/by-hash/0a1B2c?token=a%20b%2F%2B%3D" },
  { name: "a hash without extension after ./", base: "http://h", ref: "./media/ab12", url: "http://h/api/attachments/by-hash/ab12?token=a%20b%2F%2B%3D" },
  { name: "an id after ///", base: "http://h", ref: "///att://7", url: "http://h/api/attachments/7?token=a%20b%2F%2B%3D" },
  { name: "backslashes in the reference", base: "http://h", ref: ".\\media\\ab12.jpg", url: "http://h/api/attachments/by-hash/ab12?token=a%20b%2F%2B%3D" },
  { name: "a name that is not hexadecimal", base: "http://h", ref: "./media/photo.png", url: "media/photo.png" },
  { name: "an id with more after it", base: "http://h", ref: "att://12x", url: "att://12x" },
  { name: "a two-part extension", base: "http://h", ref: "media/ab12.tar.gz", url: "media/ab12.tar.gz" },
  { name: "no base", base: undefined, ref: "att://12", url: "/api/attachments/12?token=a%20b%2F%2B%3D" },
])("$name", ({ base, ref, url }) => {
  signIn("a b/+=");
  expect(resolveAttachmentUrl(base, ref)).toBe(url);
});

it.each([null, ""])("leaves the token out when there is none (%j)", (token) => {
  signIn(token);
  expect(resolveAttachmentUrl("http://h/", "att://12")).toBe("http://h/api/attachments/12");
  expect(resolveAttachmentUrl("http://h/", "media/ab12.png")).toBe("http://h/api/attachments/by-hash/ab12");
});
