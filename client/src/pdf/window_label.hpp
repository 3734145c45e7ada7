#pragma once

#include <string>

namespace velmora::pdf {

// "velmora-pdf-" + a fresh random UUID v4 in its simple form (32 lower-case
// hexadecimal digits, no hyphens); new for every call.
std::string new_window_label();

} // namespace velmora::pdf
