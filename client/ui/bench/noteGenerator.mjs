// Generated note bodies in the stored dialect for the benchmarks: sections of
// headings, emphasis, note links, coloured spans, lists, checklists, images
// and editor tables with filled cells, padded with plain sentences to a size.

const hex = (n, length) => n.toString(16).padStart(length, "0");
export const uuid = (n) => `${hex(n, 8)}-0000-4000-8000-${hex(n * 7919, 12)}`;

/** An editor table: column group, a filled cell in every other row, a coloured word in each. */
function table(n) {
  const cell = (text, fill) =>
    `<td colspan="1" rowspan="1"${fill ? ` style="background-color: ${fill}"` : ""}><p>${text}</p></td>`;
  const rows = Array.from({ length: 6 }, (_, row) =>
    `<tr>${cell(`Drug ${n}.${row}`, row % 2 ? "#fef3c7" : null)}${cell(`${100 * row} mg`)}${cell(`<span style="color: rgb(185, 28, 28)">note</span>`)}</tr>`,
  ).join("");
  return (
    '<table style="min-width: 75px"><colgroup><col style="min-width: 25px"><col style="width: 120px"><col style="min-width: 25px"></colgroup>' +
    `<tbody>${rows}</tbody></table>`
  );
}

/**
 * A dialect note of about `targetBytes` with the named number of each
 * construct. `attachmentsOnly` makes every image an "att://" reference
 * (otherwise every other one is a "media/" hash).
 */
export function generateNote({ targetBytes, sections, images, noteLinks, tables, attachmentsOnly = false }) {
  const section = (index, filler) => {
    const parts = [`## Visit ${index}`, ""];
    const linksHere = Math.round(noteLinks / sections);
    const links = Array.from({ length: linksHere }, (_, k) => `[[Visit ${index * linksHere + k}|${uuid(index * linksHere + k)}]]`);
    parts.push(`Seen for follow-up of ${links.join(", ")}. Pain *improving*, **no** swelling.`, "");
    parts.push(`Results <span style="color: rgb(29, 78, 216)">stable</span> and <u>reviewed</u>; ~~old plan~~ replaced.`, "");
    parts.push("-   ibuprofen 400 mg", "-   rest", "-   review in 2 weeks", "");
    parts.push("Before the next visit:", "");
    parts.push("- [x] bloods taken", "- [ ] call the lab", "");
    const imagesHere = Math.ceil(images / sections);
    for (let k = 0; k < imagesHere; k++) {
      const n = index * imagesHere + k;
      if (n >= images) break;
      parts.push(!attachmentsOnly && k % 2 ? `![scan ${n}](media/${hex(n * 2654435761, 16)})` : `![scan ${n}](att://${n + 1})`, "");
    }
    if (tables > 0 && index % Math.max(1, Math.floor(sections / tables)) === 0 && index / Math.floor(sections / tables) < tables) {
      parts.push(table(index), "");
    }
    parts.push(filler, "");
    return parts.join("\n");
  };
  const skeleton = Array.from({ length: sections }, (_, index) => section(index, "")).join("\n");
  const sentence = "The patient reports *mild* discomfort after exercise, relieved by rest and **ice**. ";
  const fillerLength = Math.max(0, Math.floor((targetBytes - skeleton.length) / sections));
  const filler = sentence.repeat(Math.ceil(fillerLength / sentence.length)).slice(0, fillerLength).trim();
  return Array.from({ length: sections }, (_, index) => section(index, filler)).join("\n").trimEnd();
}
