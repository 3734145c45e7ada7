// Which servers note images may load from. A note body may name an image on
// any outside address, and loading it would tell that address who opened
// the note and when. The window's built-in content policy cannot name the
// clinic's server, which the user chooses at run time, so when the first
// session starts the page adds a policy of its own that lets images come
// only from that server, the page itself and inline data. A page's policies
// only ever narrow what it may load, so the server cannot change for the
// rest of the page's life: signing in to another server needs a fresh page.

const POLICY_ID = "velmora-image-policy";

/** The policy's text for a server URL (an http or https address). */
export function imagePolicyFor(serverUrl: string): string {
  return `img-src 'self' data: blob: ${new URL(serverUrl).origin}`;
}

export type ImagePinning = "pinned" | "same" | "other";

/**
 * Narrows the page's images to the server at `serverUrl`: "pinned" when the
 * policy was added now, "same" when it already names that server, "other"
 * when it names another one (nothing changes; the caller needs a fresh page).
 */
export function pinImageOrigin(serverUrl: string, doc: Document = document): ImagePinning {
  const wanted = imagePolicyFor(serverUrl);
  const present = doc.getElementById(POLICY_ID);
  if (present) return present.getAttribute("content") === wanted ? "same" : "other";
  const meta = doc.createElement("meta");
  meta.id = POLICY_ID;
  meta.httpEquiv = "Content-Security-Policy";
  meta.content = wanted;
  doc.head.appendChild(meta);
  return "pinned";
}

/** Whether signing in to `serverUrl` needs a fresh page first. */
export function imageOriginTaken(serverUrl: string, doc: Document = document): boolean {
  const present = doc.getElementById(POLICY_ID);
  return present !== null && present.getAttribute("content") !== imagePolicyFor(serverUrl);
}
