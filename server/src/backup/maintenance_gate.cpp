/*
 * Hands every caller one mutex, constructed once even if threads race.
 */
#include "backup/maintenance_gate.hpp"

namespace velmora {

std::shared_mutex& maintenance_gate()
{
    static std::shared_mutex gate;
    return gate;
}

} // namespace velmora
