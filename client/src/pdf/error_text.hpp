#pragma once

#include <string>

namespace velmora::pdf {

// A failure's text where the value is text too (Result<std::string, ErrorText>).
struct ErrorText {
    std::string text;
};

} // namespace velmora::pdf
