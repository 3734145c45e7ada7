#pragma once
// The layer of the routes that change data: the request passes the write
// gate (core/write_gate.hpp) before anything else, its session lookup
// included, and holds it until the handler has answered.

#include "http/router.hpp"

namespace velmora {

// What a route does while the writer takes no changes (a full disk, a
// failed flush): refused with the reason (every change), or let through to
// deal with it itself (sign-in and sign-out, which keep sessions in memory
// meanwhile, so staff can still sign in and read).
enum class WhenWritesStopped { Refuse, PassThrough };

Handler behind_write_gate(Handler handler, WhenWritesStopped stopped = WhenWritesStopped::Refuse);

} // namespace velmora
