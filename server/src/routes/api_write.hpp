#pragma once
// The change side of the API: notes created, edited, deleted and restored,
// dockets created and edited, a docket's master note repaired. Every route
// needs a signed-in caller; each change is one write transaction with its
// audit entry, body files go through the note-body store and change notices
// through the notifier.

#include "http/router.hpp"

namespace velmora {

// Paths without the /api prefix; they merge with the read routes on the same paths.
Router api_write_router();

} // namespace velmora
