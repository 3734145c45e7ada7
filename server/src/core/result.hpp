#pragma once
// The server's results fail with ApiError unless they name another error.

#include "velmora/common/result.hpp"

namespace velmora {

class ApiError;

// Adds the default error type to the shared template (a later declaration
// may supply a default template argument).
template<class T, class E = ApiError>
class Result;

} // namespace velmora
