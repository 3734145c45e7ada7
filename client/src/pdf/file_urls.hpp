#pragma once
// The page addresses of the work files. Three roads, three rules; none
// shares another's function, because each is fixed by what its reader does.

#include "pdf/error_text.hpp"

#include "velmora/common/result.hpp"

#include <string>
#include <string_view>

namespace velmora::pdf {

// Linux and macOS: "file://" + the absolute path, percent-encoded as
// g_filename_to_uri does (every byte but the unreserved characters, "/" and
// the sub-delimiters), so "#", "?", "%" and blanks stay part of the path.
// A relative path is refused, as an unparsable address.
Result<std::string, ErrorText> posix_file_url(std::string_view path);

// Windows native road: "file:///" + the path with every "\" turned into "/",
// with the path characters a WHATWG parser would percent-encode encoded (a
// blank gives %20), and "#", "?" and "%" encoded too so that they stay part
// of the path instead of starting a fragment or query.
Result<std::string, ErrorText> windows_native_file_url(std::string_view path);

// Windows browser fallback: "file:///" + the path with "\" turned into "/",
// nothing encoded.
std::string windows_fallback_file_url(std::string_view path);

} // namespace velmora::pdf
