#include "core/blocking.hpp"

#include <algorithm>
#include <thread>

namespace velmora {

boost::asio::thread_pool& blocking_pool()
{
    // Enough threads that a long backup or import does not hold up password
    // checks; those limit themselves to one per hardware thread.
    static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency() * 2));
    return pool;
}

} // namespace velmora
