#pragma once
// The read side of the API: dockets, notes, templates, attachments, search,
// tags and peers, all for a signed-in caller and all under the access rules.
// A docket, note or attachment that exists but is closed to the caller is
// answered exactly like a missing one (404, never 403).

#include "http/router.hpp"

namespace velmora {

// The twelve GET routes, paths without the /api prefix. The literal
// segments `recent` and `by-hash` win over the `:id` beside them.
Router api_read_router();

} // namespace velmora
