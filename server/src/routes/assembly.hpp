#pragma once
// The server's URL space, put together once at start-up.

#include "http/router.hpp"

namespace velmora {

// The API groups under /api, in their merge order.
Router api_router();

// Root routes, /api, and /admin when the web admin is enabled (logging the
// warning right after it is added).
Router assemble_router(bool enable_web_admin);

} // namespace velmora
