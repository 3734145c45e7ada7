import { beforeEach, describe, expect, it } from "vitest";

import { imageOriginTaken, imagePolicyFor, pinImageOrigin } from "./imagePolicy";

describe("the image policy", () => {
  beforeEach(() => {
    document.head.innerHTML = "";
  });

  it.each([
    ["http://192.168.1.20:8443", "img-src 'self' data: blob: http://192.168.1.20:8443"],
    ["HTTPS://Clinic.Example:8443/", "img-src 'self' data: blob: https://clinic.example:8443"],
    ["http://localhost", "img-src 'self' data: blob: http://localhost"],
  ])("names only the server of %s", (url, policy) => {
    expect(imagePolicyFor(url)).toBe(policy);
  });

  it("is added once, at the first session, and then holds for the page", () => {
    expect(imageOriginTaken("http://a.example:8443")).toBe(false);
    expect(pinImageOrigin("http://a.example:8443")).toBe("pinned");
    const metas = document.head.querySelectorAll('meta[http-equiv="Content-Security-Policy"]');
    expect(metas).toHaveLength(1);
    expect(metas[0]!.getAttribute("content")).toBe("img-src 'self' data: blob: http://a.example:8443");

    expect(pinImageOrigin("http://A.example:8443/")).toBe("same");
    expect(imageOriginTaken("http://a.example:8443")).toBe(false);
    // Another server would find its images refused: the page must start afresh.
    expect(imageOriginTaken("http://b.example:8443")).toBe(true);
    expect(pinImageOrigin("http://b.example:8443")).toBe("other");
    expect(document.head.querySelectorAll("meta")).toHaveLength(1);
  });
});
