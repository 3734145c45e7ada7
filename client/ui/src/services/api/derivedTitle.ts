// The title of a note made from a template when the user gives none:
// "Template: Visit" on Anna-Lee Smith's docket gives "Visit: Anna-Lee Smith 4/3/2025".

const TEMPLATE_PREFIX = /^\s*templates?\s*[:\s]\s*/i;

function capitalisePieces(part: string): string {
  return part
    .split("-")
    .map((piece) => (piece === "" ? piece : piece[0]!.toUpperCase() + piece.slice(1)))
    .join("-");
}

/** "Anna-Lee Smith" from the docket key "smith:anna-lee"; null unless both parts are there. */
export function patientFromKey(key: string | null | undefined): string | null {
  if (!key) return null;
  const parts = key.split(":");
  if (parts.length !== 2 || parts[0] === "" || parts[1] === "") return null;
  return `${capitalisePieces(parts[1]!)} ${capitalisePieces(parts[0]!)}`;
}

/** day/month/year without leading zeros, in the workstation's own calendar day. */
export function shortDate(now: Date): string {
  return `${now.getDate()}/${now.getMonth() + 1}/${String(now.getFullYear()).padStart(4, "0")}`;
}

export function derivedTitle(templateTitle: string, patientCanonicalKey: string | null | undefined, now: Date = new Date()): string {
  const base = templateTitle.replace(TEMPLATE_PREFIX, "").trim();
  const patient = patientFromKey(patientCanonicalKey);
  const separator = base.endsWith(":") ? " " : ": ";
  const title = patient ? `${base}${separator}${patient} ${shortDate(now)}` : `${base} ${shortDate(now)}`;
  return title.replace(/\s+/g, " ").trim();
}
