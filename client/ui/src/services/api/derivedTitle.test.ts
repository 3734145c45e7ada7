import { expect, it } from "vitest";

import { derivedTitle } from "./derivedTitle";

const march4 = new Date(2025, 2, 4, 10, 30);

it.each([
  { title: "Template: Visit", key: "smith:anna-lee", expected: "Visit: Anna-Lee Smith 4/3/2025" },
  { title: "templates  visit", key: "smith:anna", expected: "visit: Anna Smith 4/3/2025" },
  { title: "  TEMPLATE : Visit", key: null, expected: "Visit 4/3/2025" },
  { title: "Template:Visit:", key: "smith:anna", expected: "Visit: Anna Smith 4/3/2025" },
  { title: "Templatesvisit", key: null, expected: "Templatesvisit 4/3/2025" },
  { title: "Template", key: null, expected: "Template 4/3/2025" },
  { title: "Visit  for\tthe   week", key: "o-brien:mary--jo", expected: "Visit for the week: Mary--Jo O-Brien 4/3/2025" },
  { title: "Visit", key: "smith", expected: "Visit 4/3/2025" },
  { title: "Visit", key: "smith:anna:lee", expected: "Visit 4/3/2025" },
  { title: "Visit", key: "smith:", expected: "Visit 4/3/2025" },
  { title: "Visit", key: ":anna", expected: "Visit 4/3/2025" },
  { title: "Visit", key: "", expected: "Visit 4/3/2025" },
])("$title on a docket keyed $key", ({ title, key, expected }) => {
  expect(derivedTitle(title, key, march4)).toBe(expected);
});

it("writes the day without leading zeros in the workstation's calendar", () => {
  expect(derivedTitle("Visit", null, new Date(2025, 11, 31, 23, 59))).toBe("Visit 31/12/2025");
});
