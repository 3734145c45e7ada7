// Bodies the ENEX import writes for check boxes and tasks ("- [x] ",
// "- [ ] ", "&nbsp;" for an empty item) read as the editor's checklist, with
// their ticks, and come back as the same checklist.

import { describe, expect, it } from "vitest";

import { htmlToMarkdown } from "./htmlToMarkdown";
import { markdownToHtml } from "./markdownToHtml";

/** Each checklist item's state and text, in order. */
function checklist(html: string): Array<[boolean, string]> {
  const page = document.createElement("div");
  page.innerHTML = html;
  return [...page.querySelectorAll('ul[data-type="taskList"] > li[data-type="taskItem"]')].map((item) => [
    item.getAttribute("data-checked") === "true",
    item.textContent!.trim(),
  ]);
}

describe("imported checklists", () => {
  it.each([
    { name: "check boxes", body: "- [x] Chest X-ray\n- [ ] Bloods", items: [[true, "Chest X-ray"], [false, "Bloods"]] },
    {
      name: "tasks under the exporter's placeholder",
      body: "BP 150/95\n\nTasks\n\n- [ ] Call pharmacy about lisinopril dose (due 2023-07-16)\n- [x] Book ECG",
      items: [[false, "Call pharmacy about lisinopril dose (due 2023-07-16)"], [true, "Book ECG"]],
    },
    { name: "tasks under their own heading", body: "## Tasks\n\n- [ ] Repeat BP (reminder 2023-07-19)", items: [[false, "Repeat BP (reminder 2023-07-19)"]] },
  ])("$name", ({ body, items }) => {
    const html = markdownToHtml(body);
    expect(checklist(html)).toEqual(items);
    // Saved again as the editor saves it, the ticks are still there.
    expect(checklist(markdownToHtml(htmlToMarkdown(html)))).toEqual(items);
  });

  // The editor's own form of an empty item; it becomes the editor's
  // paragraph-wrapped item before it is saved again.
  it("an empty box", () => {
    expect(checklist(markdownToHtml("- [x] &nbsp;\n\nnext"))).toEqual([[true, ""]]);
  });
});
