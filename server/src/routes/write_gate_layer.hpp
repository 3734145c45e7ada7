#pragma once
// The layer of the routes that change data: the request passes the write
// gate (core/write_gate.hpp) before anything else, its session lookup
// included, and holds it until the handler has answered.

#include "http/router.hpp"

namespace velmora {

Handler behind_write_gate(Handler handler);

} // namespace velmora
