#pragma once
// The intake forms: a station submits a patient's form, staff list the
// pending ones and read any one, and a doctor or administrator applies one,
// which makes the patient's docket with its master note. Every route needs a
// signed-in caller; the role rules are the policy's.

#include "http/router.hpp"

namespace velmora {

// Paths without the /api prefix. /intake/pending is a literal segment, so it
// wins over /intake/:id.
Router api_intake_router();

} // namespace velmora
