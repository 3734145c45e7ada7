// Standard Base64 of a file's bytes, for the export payloads and data URLs.

/** Bytes turned into a binary string per slice: spreading more at once overflows argument lists. */
export const BASE64_SLICE_BYTES = 32_768;

/** The engine's own encoder, where it has one (WebKitGTK 2.50 and Chromium do). */
type WithToBase64 = Uint8Array & { toBase64?: () => string };

/** RFC 4648 standard alphabet, "=" padding, no line breaks. */
export function bytesToBase64(bytes: Uint8Array | ArrayLike<number>): string {
  const view = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
  // Its defaults are the standard alphabet with padding; a 20 MB attachment
  // takes it tens of milliseconds, the slices below several times that.
  const own = (view as WithToBase64).toBase64;
  if (typeof own === "function") return own.call(view);
  const parts: string[] = [];
  for (let start = 0; start < view.length; start += BASE64_SLICE_BYTES) {
    parts.push(String.fromCharCode(...view.subarray(start, start + BASE64_SLICE_BYTES)));
  }
  return btoa(parts.join(""));
}
