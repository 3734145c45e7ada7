// Small pure helpers of the workspace: sizes for people, the patient-name
// test for new dockets, the rule that bulk choices only cover what is on
// screen, and the one way a failure becomes an "Error: …" text.

/** Decimal units; a value just under a unit stays in the smaller one ("1000.0 KB"). */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return "0 B";
  if (n < 1_000) return `${n} B`;
  if (n < 1_000_000) return `${(n / 1_000).toFixed(1)} KB`;
  if (n < 1_000_000_000) return `${(n / 1_000_000).toFixed(1)} MB`;
  return `${(n / 1_000_000_000).toFixed(2)} GB`;
}

const SURNAME_THEN_COMMA = /^[A-Z][A-Z-]+\s*,/;
const SURNAME_WORD = /^[A-Z][A-Z-]+$/;
const NAME_WORD = /^[A-Z][A-Za-z.\-0-9]*$/;
const CHART_NUMBER = /^\d{3,}$/;

/**
 * Whether a new docket's name reads like a patient's ("SMITH, John",
 * "John Smith 12345"). ASCII classes on purpose: the server's classifier uses
 * the same rule, and the two must agree on which dockets get a summary.
 */
export function looksLikePatientName(name: string): boolean {
  const trimmed = name.trim();
  if (trimmed.length < 4) return false;
  if (SURNAME_THEN_COMMA.test(trimmed)) return true;
  const words = trimmed.split(/\s+/);
  if (words.length < 2) return false;
  if (!CHART_NUMBER.test(words[words.length - 1]!)) return false;
  if (SURNAME_WORD.test(words[0]!)) return true;
  return words.slice(0, -1).every((word) => NAME_WORD.test(word));
}

/**
 * The chosen ids that are still on screen, in their chosen order. A bulk step
 * acts on these only: an id chosen earlier and since filtered away must never
 * be deleted unseen.
 */
export function pruneToVisible<T>(chosen: Iterable<T>, visibleIds: Iterable<T>): T[] {
  const visible = new Set(visibleIds);
  return [...chosen].filter((id) => visible.has(id));
}

/**
 * A failure as the workspace shows it after "Error: ". A request failure is
 * recognised by its name, not its class: a module loaded twice has a class of
 * its own, and String() would show the name instead of "Error".
 */
export function errorText(err: unknown): string {
  if (err instanceof Error && err.name === "ApiRequestError") return `Error: ${err.message}`;
  return String(err);
}

/** The failure's message alone, for the texts that show `<message>`. */
export function messageText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}
