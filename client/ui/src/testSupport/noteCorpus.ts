// Note bodies in the stored dialect, each in the form a save writes, so that
// opening and saving one gives it back byte for byte. Unit tests run them in
// jsdom; the end-to-end tests run the same ones in Chromium.

export const CORPUS_SERVER = "http://clinic.test:8443/";
export const CORPUS_TOKEN = "tok/+=_-x";

export interface CorpusNote {
  name: string;
  markdown: string;
  /** Already in the form the note editor saves (its schema writes it back unchanged). */
  editorForm?: boolean;
}

/** A table as the editor writes it: styles as the page's style parser spells them, widths in the column group. */
const savedEditorTable =
  '<table style="min-width: 160px;"><colgroup><col style="width: 120px;"><col style="min-width: 40px;"></colgroup><tbody>' +
  '<tr><th colwidth="120"><p>Drug</p></th><th><p>Dose</p></th></tr>' +
  '<tr><td colwidth="120" style="background-color: rgb(220, 252, 231);"><p>Ibuprofen <a data-note-id="6f1c2a9e" class="note-link" href="#">leaflet</a></p></td>' +
  '<td><p><span style="color: rgb(185, 28, 28);">400 mg</span></p></td></tr></tbody></table>';

const editorTable =
  '<table style="min-width: 50px"><colgroup><col style="min-width: 25px"><col style="width: 120px"></colgroup><tbody>' +
  '<tr><th colspan="1" rowspan="1"><p>Drug</p></th><th colspan="1" rowspan="1"><p>Dose</p></th></tr>' +
  '<tr><td colspan="1" rowspan="1" style="background-color: #fef3c7"><p>Ibuprofen <a class="note-link" data-note-id="6f1c2a9e" href="#">leaflet</a></p></td>' +
  '<td colspan="2" rowspan="1"><p><span style="color: rgb(185, 28, 28)">400 mg</span> <img src="att://12" alt="chart"></p></td></tr>' +
  "</tbody></table>";

export const NOTE_CORPUS: CorpusNote[] = [
  {
    name: "headings, emphasis and a hard break",
    editorForm: true,
    markdown: "# Visit\n\nPain in the *left* knee, **worse** at night.\n\n## Plan\n\nRest  \nIce and `ibuprofen`",
  },
  { name: "lists", markdown: "- one\n- two\n  - nested\n\n1. first\n2. second\n\nbetween\n\n5. fifth" },
  { name: "a numbered list with a nested one", editorForm: true, markdown: "1. one\n2. two\n   - nested\n3. three" },
  {
    name: "quote, code and rule",
    editorForm: true,
    markdown: "> quoted *text*\n\n```\nlet x = 1; [[Plan|0f1e2d3c]]\n```\n\n* * *\n\nafter",
  },
  {
    name: "note links",
    editorForm: true,
    markdown:
      "Follow-up of [[First visit|6f1c2a9e-8b7d-4c3e-9a21-0d5e4f3b2a10]], [[a\\*b|abcd-1234]], [[<b>|abcd]] and [[x & y|beef]]; " +
      "`[[Plan|0f1e2d3c]]` stays code",
  },
  {
    name: "attachments and outside links",
    markdown:
      "![scan](att://12)\n\n![photo](media/0a1b2c3d4e5f)\n\n[report](att://13) and [leaflet](https://example.org/media/report.pdf)\n\n" +
      "![logo](https://example.org/media/logo.png) [mail](mailto:desk@clinic.test) [top](#)",
  },
  {
    name: "colours, underline and strikethrough",
    markdown:
      'Text <span style="color: rgb(185, 28, 28)">red *and* em</span>, ' +
      '<span style="background-color: rgb(254, 243, 199)">filled</span>, <u>underlined</u> and ~~struck~~',
  },
  {
    name: "aligned blocks",
    editorForm: true,
    markdown:
      '<p style="text-align: center">Centred <strong>bold</strong> &amp; a*b</p>\n\n<h2 style="text-align: right">Right</h2>\n\nplain',
  },
  { name: "an editor table", markdown: `Before\n\n${editorTable}\n\nAfter` },
  { name: "a checklist", markdown: "- [x] done\n- [ ] todo *soon*\n  - [ ] nested" },
  { name: "a nested checklist", editorForm: true, markdown: "- [x] one\n- [ ] two\n  - [x] nested" },
  { name: "escaped punctuation", editorForm: true, markdown: "1\\. not a list, \\*not em\\*, a\\_b, \\[not a link\\]" },
  {
    name: "a note as the editor saves it",
    editorForm: true,
    markdown:
      "# Visit\n\nPain **worse** at night, see [[Plan|0f1e2d3c-aaaa]].\n\n![scan](att://12)\n\n" +
      savedEditorTable +
      '\n\nA <span style="color: rgb(185, 28, 28)">red</span> word.\n\n<p style="text-align: center">Centred</p>\n\n' +
      "- [x] done\n- [ ] todo\n  - [ ] nested\n\n```\nlet x = 1;\n```",
  },
];
