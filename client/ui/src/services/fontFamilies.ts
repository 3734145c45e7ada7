// The font lists (styles/index.css) name the families of every desktop the
// client runs on: macOS's and Windows's first, then those a Linux desktop may
// have. WebKitGTK asks fontconfig for each family before the one it finds, at
// the first layout that draws text, and the four a Linux desktop never has
// cost the sign-in card about 70 ms of its first paint (firstRender to card,
// 132 ms against 63 in a fresh WebKitGTK). On Linux the page therefore takes
// lists without them; the family drawn is the same (Roboto where installed,
// else Arial's metric twin).

/** The root attribute that switches the style sheet to the Linux lists. */
export const FONT_FAMILIES_ATTRIBUTE = "data-font-families";

/** Whether `userAgent` is a Linux desktop's (WebKitGTK's, or a Chromium on Linux). */
export function isLinuxDesktop(userAgent: string): boolean {
  return /\bLinux\b/.test(userAgent) && !/\bAndroid\b/.test(userAgent);
}

/** Marks the root for the Linux lists where they apply; the boot step calls it before the first render. */
export function applyFontFamilies(root: HTMLElement = document.documentElement, userAgent: string = navigator.userAgent): void {
  if (isLinuxDesktop(userAgent)) root.setAttribute(FONT_FAMILIES_ATTRIBUTE, "linux");
}
