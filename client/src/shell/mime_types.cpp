/*
 * Finds a file's MIME type by matching the last extension of its base name against a fixed table,
 * with a generic binary type when nothing matches.
 */
#include "shell/mime_types.hpp"

#include "shell/url_scope.hpp"

#include <utility>

namespace velmora::shell {

namespace {

constexpr std::pair<std::string_view, std::string_view> types[] = {
    { ".html", "text/html" },
    { ".js", "text/javascript" },
    { ".mjs", "text/javascript" },
    { ".css", "text/css" },
    { ".svg", "image/svg+xml" },
    { ".png", "image/png" },
    { ".ico", "image/x-icon" },
    { ".json", "application/json" },
    { ".map", "application/json" },
    { ".woff2", "font/woff2" },
    { ".woff", "font/woff" },
    { ".txt", "text/plain" },
};

} // namespace

std::string_view mime_type_for(std::string_view file_name)
{
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/readme"
    // has no extension.
    auto const slash = file_name.rfind('/');
    auto const base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    auto const dot = base.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    // The dot stays in, as in the table: "app.js.map" looks up ".map".
    auto const extension = base.substr(dot);
    for (auto const& [known, type] : types) {
        if (equal_ignoring_ascii_case(known, extension))
            return type;
    }
    return "application/octet-stream";
}

} // namespace velmora::shell
