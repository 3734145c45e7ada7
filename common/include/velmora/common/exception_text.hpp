#pragma once
// The text of a caught exception, for the one place that logs or answers
// it: what() of a std::exception, else a fixed text (no payload of another
// type is shown).

#include <exception>
#include <string>

namespace velmora {

// The text of `failure`; "unknown failure" when it is no std::exception.
std::string exception_text(std::exception_ptr const& failure);

} // namespace velmora
