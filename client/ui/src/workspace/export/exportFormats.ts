// What each scope of the export dialog offers, in the order shown.

export type ExportScope =
  | { kind: "note"; id: string; title: string }
  | { kind: "notebook"; id: number; name: string }
  | { kind: "vault" };

export type ExportFormat = "markdown_file" | "markdown_folder" | "pdf" | "email_pdf";

export interface ExportFormatChoice {
  value: ExportFormat;
  label: string;
  description: string;
  needsPdf: boolean;
}

const FORMATS: Record<ExportScope["kind"], ExportFormatChoice[]> = {
  note: [
    { value: "markdown_file", label: "Markdown file (.md)", description: "Plain text body; attachments go into a sibling media/ folder.", needsPdf: false },
    { value: "pdf", label: "PDF (.pdf)", description: "Rendered by your OS's native webview — matches what's on screen.", needsPdf: true },
    { value: "email_pdf", label: "Email as PDF", description: "Generate the PDF and open your email composer with the file ready to drag in.", needsPdf: true },
  ],
  notebook: [
    { value: "markdown_folder", label: "Folder of Markdown files", description: "One .md per note plus a shared media/ folder with attachments.", needsPdf: false },
    { value: "pdf", label: "PDF (.pdf)", description: "All notes in a single PDF with a page break per note.", needsPdf: true },
    { value: "email_pdf", label: "Email as PDF", description: "Build the combined PDF and open your email composer with it ready to drag in.", needsPdf: true },
  ],
  vault: [
    { value: "markdown_folder", label: "Folder of Markdown files", description: "Every note in every docket as plain Markdown, attachments alongside.", needsPdf: false },
  ],
};

/** "unknown" while the probe has not answered: the PDF choices show until an explicit no. */
export type PdfAvailability = "unknown" | "yes" | "no";

export function formatsFor(scope: ExportScope, pdf: PdfAvailability): ExportFormatChoice[] {
  return FORMATS[scope.kind].filter((choice) => !choice.needsPdf || pdf !== "no");
}

export function initialFormat(scope: ExportScope): ExportFormat {
  return scope.kind === "note" ? "markdown_file" : "markdown_folder";
}

export function dialogTitle(scope: ExportScope): string {
  if (scope.kind === "vault") return "Export all dockets";
  if (scope.kind === "notebook") return `Export "${scope.name}"`;
  return `Export "${scope.title || "Untitled"}"`;
}
