#pragma once
// Backups read the notes and media folders without the database lock; a
// restore moves those folders. Backups hold this gate shared for their whole
// run, a restore holds it exclusively, so a backup never sees a half-swapped
// data directory and two restores never interleave. One per process: the
// process serves one data directory.

#include <shared_mutex>

namespace velmora {

std::shared_mutex& maintenance_gate();

} // namespace velmora
