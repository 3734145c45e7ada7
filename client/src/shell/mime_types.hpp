#pragma once
// The MIME type of a packed file, by the extension of its name. Module
// scripts are refused unless served with a JavaScript type.

#include <string_view>

namespace velmora::shell {

// "application/octet-stream" for an extension not listed.
std::string_view mime_type_for(std::string_view file_name);

} // namespace velmora::shell
