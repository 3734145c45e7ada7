// Small pure helpers of the workspace: sizes for people, the patient-name
// test for new dockets, the rule that bulk choices only cover what is on
// screen, and the one way a failure becomes a text.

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

/** The word for `count`: `one` for exactly 1, `many` otherwise ("0 notes"). */
export function plural(count: number, one: string, many: string): string {
  return count === 1 ? one : many;
}

/** The count and its word: "1 note", "3 notes". */
export function counted(count: number, one: string, many: string): string {
  return `${count} ${plural(count, one, many)}`;
}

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
 * How a screen writes a failure. The facade's errors are told by their name,
 * not their class: a module loaded twice has a class of its own.
 * - "string": the failure's string form, "Error: <message>" for the facade's
 *   errors (the workspace's toasts and dialogs);
 * - "coded": "<code>: <message>" for a server refusal, the message otherwise
 *   (the sign-in, the console, the export dialog);
 * - "message": the message alone.
 */
export type FailureForm = "string" | "coded" | "message";

/**
 * The prefix the server's own text already carries for a code: a refusal
 * whose message starts with it is shown once ("conflict: name taken"), never
 * as "conflict: conflict: name taken".
 */
const SERVER_PREFIX: Readonly<Record<string, string>> = {
  bad_request: "bad request: ",
  conflict: "conflict: ",
  forbidden: "forbidden: ",
  not_found: "not found: ",
  internal: "internal: ",
};

/** A refusal of the server (the facade's ApiRequestError) with its status and code; null for any other failure. */
export function requestFailure(failure: unknown): { status: number; code: string; message: string } | null {
  if (!(failure instanceof Error) || failure.name !== "ApiRequestError") return null;
  const fields = failure as Error & { status?: unknown; code?: unknown };
  return { status: Number(fields.status), code: String(fields.code), message: failure.message };
}

/** The one way a failure becomes a text on screen. */
export function errorText(failure: unknown, form: FailureForm = "string"): string {
  const refusal = requestFailure(failure);
  if (form === "string") return refusal ? `Error: ${refusal.message}` : String(failure);
  if (form === "coded" && refusal) {
    const prefix = SERVER_PREFIX[refusal.code];
    if (prefix !== undefined && refusal.message.startsWith(prefix)) return refusal.message;
    return `${refusal.code}: ${refusal.message}`;
  }
  return failure instanceof Error ? failure.message : String(failure);
}

/**
 * A server's message with the note named by its title: the server names it
 * by its id ("read-only access to note <id>", "not found: note <id>"), which
 * means nothing to the user.
 */
export function namingNote(message: string, note: { id: string; title: string } | null): string {
  if (!note || note.id === "" || !message.includes(note.id)) return message;
  return message.split(note.id).join(`“${note.title.trim() || "Untitled"}”`);
}

