#include "export/file_names.hpp"
#include "text/path_text.hpp"

#include "velmora/common/unicode.hpp"

#include <array>
#include <sys/stat.h>

namespace velmora::export_ {

namespace {

bool replaced(char32_t c)
{
    switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
        return true;
    default:
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// The first `limit` scalar values of `text`.
std::string_view first_scalars(std::string_view text, std::size_t limit)
{
    std::size_t offset = 0;
    for (std::size_t count = 0; count < limit && offset < text.size(); ++count)
        offset += decode_char(text, offset).length;
    return text.substr(0, offset);
}

// Drops "." and White_Space from the end until neither ends the text.
std::string_view without_trailing_dots(std::string_view text)
{
    for (;;) {
        auto const trimmed = trim_end(text);
        if (!trimmed.empty() && trimmed.back() == '.') {
            text = trimmed.substr(0, trimmed.size() - 1);
            continue;
        }
        return trimmed;
    }
}

// CON, PRN, AUX, NUL, COM1–9, LPT1–9: Windows opens the device for any
// extension after them, so "con.txt" is no file there.
bool is_device_name(std::string_view name)
{
    auto const base = ascii_lower(name.substr(0, name.find('.')));
    static constexpr std::array<std::string_view, 4> plain = { "con", "prn", "aux", "nul" };
    for (auto const device : plain)
        if (base == device)
            return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

bool name_taken(std::filesystem::path const& path)
{
    // Whatever stands there, a link included, without following it.
    std::error_code failure;
    auto const status = std::filesystem::symlink_status(path, failure);
    return !failure && status.type() != std::filesystem::file_type::not_found;
}

} // namespace

std::string safe_filename(std::string_view name)
{
    std::string replaced_text;
    replaced_text.reserve(name.size());
    for_each_code_point(name, [&](char32_t c, std::string_view bytes) {
        if (replaced(c))
            replaced_text += '_';
        else
            replaced_text += bytes;
    });
    // The cut can leave a trailing dot or blank: trim again after it.
    auto text = without_trailing_dots(first_scalars(trim(replaced_text), max_name_length));
    if (text.empty())
        return "untitled";
    std::string result(text);
    if (is_device_name(result)) {
        result.insert(0, "_");
        if (code_point_count(result) > max_name_length)
            result = std::string(without_trailing_dots(first_scalars(result, max_name_length)));
    }
    return result;
}

std::string numbered_name(std::string_view name, std::size_t n)
{
    if (n <= 1)
        return std::string(name);
    auto const dot = name.rfind('.');
    auto const stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    auto const extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::string candidate(stem);
    candidate += '-';
    candidate += std::to_string(n);
    candidate += extension;
    return candidate;
}

std::filesystem::path unique_path_in(std::filesystem::path const& dir, std::string_view name)
{
    for (std::size_t n = 1;; ++n) {
        auto candidate = dir / text::path_of(numbered_name(name, n));
        if (!name_taken(candidate))
            return candidate;
    }
}

} // namespace velmora::export_
