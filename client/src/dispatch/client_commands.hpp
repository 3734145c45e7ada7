#pragma once
// The eleven commands the interface may call, with where each runs.

#include "dispatch/command.hpp"

#include <vector>

namespace velmora::dispatch {

std::vector<Command> client_commands();

} // namespace velmora::dispatch
