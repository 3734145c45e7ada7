import { describe, expect, it } from "vitest";

import { applyFontFamilies, FONT_FAMILIES_ATTRIBUTE } from "./fontFamilies";

describe("applyFontFamilies", () => {
  it.each([
    { name: "WebKitGTK", ua: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15", linux: true },
    { name: "Chromium on Linux", ua: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36", linux: true },
    { name: "WebView2 on Windows", ua: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0", linux: false },
    { name: "WKWebView on macOS", ua: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", linux: false },
    { name: "Android", ua: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Mobile Safari/537.36", linux: false },
  ])("$name: Linux lists $linux", ({ ua, linux }) => {
    const root = document.createElement("html");
    applyFontFamilies(root, ua);
    expect(root.getAttribute(FONT_FAMILIES_ATTRIBUTE)).toBe(linux ? "linux" : null);
  });
});
