#include "routes/page_texts.hpp"

namespace velmora::pages {

namespace {

// Without --enable-web-admin the style sheet and the /admin link answer 404;
// the page is written to read well unstyled for that case.
constexpr std::string_view landing_page_source = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmora Server</title>
<link rel="stylesheet" href="/admin/style.css">
</head>
<body class="landing">
<main>
<h1>Velmora Server</h1>
<p>The clinic server is running.</p>
<ul>
<li><a href="/admin">Admin dashboard</a></li>
<li><a href="/health">Health check</a></li>
<li><a href="/api/meta">API metadata</a></li>
</ul>
<p class="hint">Desktop clients connect to this server's <code>/api</code> base URL.</p>
</main>
</body>
</html>
)html";

} // namespace

std::string_view landing_page_html()
{
    static std::string const page = with_crlf_line_ends(landing_page_source);
    return page;
}

} // namespace velmora::pages
