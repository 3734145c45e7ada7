#pragma once

#include <string>

namespace velmora {

// Why a request piece (JSON record, query string) does not fit its record:
// the detail of the plain-text refusal.
struct DecodeError {
    std::string detail;
};

} // namespace velmora
