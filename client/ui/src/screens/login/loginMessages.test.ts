import { describe, expect, it } from "vitest";

import { ApiRequestError } from "../../services/rest/ApiRequestError";
import {
  ALREADY_HAS_USERS,
  bootstrapErrorText,
  checkBootstrap,
  checkServerUrl,
  serverLine,
  signInErrorText,
  WRONG_CREDENTIALS,
} from "./loginMessages";

describe("checkServerUrl", () => {
  it.each([
    { typed: "http://clinic:8443///", expected: { url: "http://clinic:8443" } },
    { typed: "  https://clinic  ", expected: { url: "https://clinic" } },
    { typed: "HTTP://Clinic:8443/", expected: { url: "HTTP://Clinic:8443" } },
    { typed: "///", expected: { error: "Server URL is required." } },
    { typed: " / ", expected: { error: "URL must start with http:// or https://" } },
    { typed: "", expected: { error: "Server URL is required." } },
    { typed: "clinic-server:8443", expected: { error: "URL must start with http:// or https://" } },
    { typed: "ftp://x", expected: { error: "URL must start with http:// or https://" } },
  ])("$typed", ({ typed, expected }) => {
    expect(checkServerUrl(typed)).toEqual(expected);
  });
});

describe("checkBootstrap, in order", () => {
  const good = { email: " a@clinic.test ", displayName: "Dr A", password: "Password1", confirm: "Password1" };
  it.each([
    { name: "no @ (checked before everything else)", form: { ...good, email: "a.clinic", displayName: "" }, expected: "Enter a valid email address." },
    { name: "a blank name", form: { ...good, displayName: "   ", password: "short" }, expected: "Display name is required." },
    { name: "a 7-character password", form: { ...good, password: "Passwor", confirm: "x" }, expected: "Password must be at least 8 characters." },
    { name: "a confirmation differing in one letter's case", form: { ...good, confirm: "password1" }, expected: "The two passwords don't match." },
    { name: "a good form", form: good, expected: null },
  ])("$name", ({ form, expected }) => {
    expect(checkBootstrap(form)).toBe(expected);
  });
});

describe("error texts", () => {
  it.each([
    { failure: new ApiRequestError(409, "error", "x"), expected: ALREADY_HAS_USERS },
    { failure: new ApiRequestError(422, "conflict", "x"), expected: ALREADY_HAS_USERS },
    { failure: new ApiRequestError(400, "error", "email is not valid"), expected: "email is not valid" },
    { failure: new ApiRequestError(422, "bad_request", "name too long"), expected: "name too long" },
    { failure: new ApiRequestError(500, "internal", "disk full"), expected: "internal: disk full" },
    { failure: new TypeError("Failed to fetch"), expected: "Failed to fetch" },
  ])("bootstrap: $failure.message ($failure.code)", ({ failure, expected }) => {
    expect(bootstrapErrorText(failure)).toBe(expected);
  });

  it.each([
    { failure: new ApiRequestError(401, "invalid_credentials", "bad"), expected: WRONG_CREDENTIALS },
    {
      failure: new ApiRequestError(502, "error", "Bad Gateway"),
      expected: "Could not reach the server (Bad Gateway). Check the server is running and your network connection.",
    },
    { failure: new ApiRequestError(403, "forbidden", "account disabled"), expected: "forbidden: account disabled" },
    { failure: new TypeError("Failed to fetch"), expected: "Failed to fetch" },
  ])("sign-in: $failure.message ($failure.code)", ({ failure, expected }) => {
    expect(signInErrorText(failure)).toBe(expected);
  });
});

it.each([
  { users: 0, expected: " — version 0.1.0, 0 users." },
  { users: 1, expected: " — version 0.1.0, 1 user." },
  { users: 2, expected: " — version 0.1.0, 2 users." },
])("the server line for $users user(s)", ({ users, expected }) => {
  expect(serverLine({ name: "velmora", version: "0.1.0", user_count: users, needs_bootstrap: users === 0 })).toBe(expected);
});
