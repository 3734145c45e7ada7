// A small Evernote export whose XML breaks after its second note: the server
// keeps both notes and reports one warning from each pass.

function note(title: string): string {
  return (
    `<note><title>${title}</title><content><![CDATA[<?xml version="1.0" encoding="UTF-8"?>` +
    `<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note><p>Seen today.</p></en-note>]]></content></note>\n`
  );
}

export const BROKEN_EXPORT =
  '<?xml version="1.0" encoding="UTF-8"?>\n' +
  '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">\n' +
  '<en-export export-date="20240101T000000Z" application="Evernote">\n' +
  note("Visit one") +
  note("Visit two") +
  "<note><title>x</wrong>" +
  "</en-export>\n";

/** A well-formed export of one note per title. */
export function enexExport(titles: string[]): string {
  return (
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">\n' +
    '<en-export export-date="20240101T000000Z" application="Evernote">\n' +
    titles.map(note).join("") +
    "</en-export>\n"
  );
}
