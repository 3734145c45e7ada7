/*
 * Supplies the style sheet that the landing and admin pages share, as one fixed text. The page
 * script picks the status colour by class name: ok and err must stay the same in both, and the id
 * plus class in #status.ok outranks the plain #status colour.
 */
#include "routes/page_texts.hpp"

namespace velmora::pages {

namespace {

// One light theme for the landing and admin pages; every colour but the
// status colours on the dark top bar comes from the custom properties.
constexpr std::string_view admin_style_source = R"css(:root {
  --bg: #f7f6f3;
  --card: #ffffff;
  --ink: #1a1d22;
  --muted: #5b6271;
  --accent: #0e7c7b;
  --accent-strong: #096867;
  --danger: #b91c1c;
  --border: rgba(15, 23, 42, 0.08);
}

* {
  box-sizing: border-box;
}

[hidden] {
  display: none !important;
}

body {
  margin: 0;
  background: var(--bg);
  color: var(--ink);
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
}

a {
  color: var(--accent);
}

a:hover {
  color: var(--accent-strong);
}

code,
dd {
  font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace;
}

.topbar {
  display: flex;
  align-items: center;
  justify-content: space-between;
  padding: 12px 24px;
  background: var(--ink);
  color: var(--card);
}

.brand {
  display: flex;
  align-items: center;
  gap: 10px;
  font-weight: 600;
}

.dot {
  width: 10px;
  height: 10px;
  border-radius: 50%;
  background: var(--accent);
}

#status {
  font-size: 13px;
  color: var(--bg);
}

#status.ok {
  color: #4ade80;
}

#status.err {
  color: #f87171;
}

main {
  max-width: 720px;
  margin: 24px auto;
  padding: 0 16px;
}

.card {
  background: var(--card);
  border: 1px solid var(--border);
  border-radius: 10px;
  padding: 16px 20px;
  margin-bottom: 16px;
}

.card h2 {
  margin: 0 0 12px;
  font-size: 17px;
}

dl {
  display: grid;
  grid-template-columns: max-content 1fr;
  gap: 6px 16px;
  margin: 0;
}

dt {
  color: var(--muted);
}

dd {
  margin: 0;
}

.note {
  color: var(--muted);
  font-size: 14px;
}

.warning {
  color: var(--danger);
  font-size: 14px;
}

form {
  display: flex;
  flex-direction: column;
  gap: 10px;
}

label {
  display: flex;
  flex-direction: column;
  gap: 4px;
  max-width: 320px;
  font-size: 13px;
  color: var(--muted);
}

input {
  width: 100%;
  max-width: 320px;
  padding: 6px 8px;
  font: inherit;
  color: var(--ink);
  background: var(--card);
  border: 1px solid var(--border);
  border-radius: 6px;
}

button {
  align-self: flex-start;
  padding: 7px 14px;
  font: inherit;
  color: var(--card);
  background: var(--accent);
  border: 0;
  border-radius: 6px;
  cursor: pointer;
}

button:hover {
  background: var(--accent-strong);
}

.error {
  min-height: 1.5em;
  color: var(--danger);
}

.result {
  min-height: 1.5em;
}

table {
  width: 100%;
  border-collapse: collapse;
  font-size: 13px;
}

th,
td {
  padding: 6px 8px;
  text-align: left;
  border-bottom: 1px solid var(--border);
}

th {
  font-size: 11px;
  letter-spacing: 0.04em;
  text-transform: uppercase;
  color: var(--muted);
}

body.landing main {
  padding: 48px 32px;
}

body.landing .hint {
  color: var(--muted);
}
)css";

} // namespace

// The !important on [hidden] keeps hidden elements hidden even where a rule such as the flex
// display of form or label would otherwise win over the browser's default. Padding counts inside
// max-width because of border-box: main is at most 720px wide, which leaves 688px for content with
// 16px at each side, and 656px on the landing page with 32px.
std::string_view admin_style_css()
{
    // Converted once, on the first call; later calls reuse the same string.
    static std::string const sheet = with_crlf_line_ends(admin_style_source);
    // The min-height on .error and .result holds a line free while they are empty, so a message
    // appearing does not push the content below it down.
    return sheet;
}

} // namespace velmora::pages
