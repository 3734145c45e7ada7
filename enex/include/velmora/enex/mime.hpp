#pragma once

#include <string_view>

namespace velmora::enex {

// File extension (without dot) for a MIME type, compared exactly after ASCII
// lower-casing; "bin" for anything not in the table, the empty text included.
std::string_view mime_to_extension(std::string_view mime);

} // namespace velmora::enex
