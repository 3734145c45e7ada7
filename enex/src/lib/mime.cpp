/*
 * Maps a MIME type to a file extension by a linear search through a constant table, with a fixed
 * fallback for types it doesn't list.
 */
#include "velmora/enex/mime.hpp"

#include "velmora/common/unicode.hpp"

#include <array>
#include <utility>

namespace velmora::enex {

namespace {

// Types must be lower case here, since only the input is lowered. The size must equal the number
// of rows: a spare row would be an empty pair that matches empty input.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> extensions = { {
    { "image/png", "png" },
    { "image/jpeg", "jpg" },
    { "image/jpg", "jpg" },
    { "image/gif", "gif" },
    { "image/bmp", "bmp" },
    { "image/webp", "webp" },
    { "image/svg+xml", "svg" },
    { "application/pdf", "pdf" },
    { "audio/wav", "wav" },
    { "audio/x-wav", "wav" },
    { "audio/mpeg", "mp3" },
    { "audio/mp4", "m4a" },
    { "audio/m4a", "m4a" },
    { "video/mp4", "mp4" },
    { "video/quicktime", "mov" },
    { "text/plain", "txt" },
    { "text/csv", "csv" },
    { "application/msword", "doc" },
    { "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx" },
    { "application/vnd.ms-excel", "xls" },
    { "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx" },
    { "application/zip", "zip" },
} };

// Anything not in the table, the empty text included.
constexpr std::string_view fallback_extension = "bin";

} // namespace

std::string_view mime_to_extension(std::string_view mime)
{
    // The whole text is compared, so "text/plain; charset=utf-8" matches no row and gives the
    // fallback.
    std::string const lowered = ascii_lower(mime);
    for (auto const& [type, extension] : extensions) {
        if (lowered == type)
            return extension;
    }
    return fallback_extension;
}

} // namespace velmora::enex
