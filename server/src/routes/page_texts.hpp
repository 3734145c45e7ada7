#pragma once
// The fixed texts of the landing page, the web admin page and their shared
// style sheet. They are sent byte for byte as held here, with CRLF line ends.

#include <string>
#include <string_view>

namespace velmora::pages {

constexpr std::string_view html_content_type = "text/html; charset=utf-8";
constexpr std::string_view css_content_type = "text/css; charset=utf-8";

// The landing page served at `/`.
std::string_view landing_page_html();
// The web admin page served at `/admin`, with its inline script.
std::string_view admin_page_html();
// The style sheet served at `/admin/style.css`, shared by both pages.
std::string_view admin_style_css();

// Returns `text` with every "\n" written as "\r\n". `text` must not contain
// "\r" already; the sources keep plain line ends so they stay readable.
std::string with_crlf_line_ends(std::string_view text);

} // namespace velmora::pages
