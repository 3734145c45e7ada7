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

// Names in any script: a capital is an upper- or title-case letter (MÜLLER,
// NGUYỄN), accents may come as combining marks, and a surname may hold
// apostrophes (O'BRIEN, D’ANGELO) and hyphens.
const CAPITAL = "\\p{Lu}\\p{Lt}";
const SURNAME_CHARS = `${CAPITAL}\\p{M}'’\\-`;
const SURNAME_THEN_COMMA = new RegExp(`^[${CAPITAL}][${SURNAME_CHARS}]+\\s*,`, "u");
const SURNAME_WORD = new RegExp(`^[${CAPITAL}][${SURNAME_CHARS}]+$`, "u");
const NAME_WORD = new RegExp(`^[${CAPITAL}][\\p{L}\\p{M}'’.\\-0-9]*$`, "u");
const CHART_NUMBER = /^[0-9]{3,}$/;

/**
 * Whether a new docket's name reads like a patient's ("SMITH, John",
 * "John Smith 12345", "MÜLLER, Jürgen", "O'BRIEN, Siobhán"). The server's
 * classifier reads capitals, apostrophes and hyphens the same way; the cases
 * both must agree on are in client/testdata/patient-names.json.
 */
export function looksLikePatientName(name: string): boolean {
  const trimmed = name.trim();
  if ([...trimmed].length < 4) return false;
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
