/*
 * Sets environment variables that do not exist yet and records under a lock the name of each one
 * it did set, so that these can be told from the user's own.
 */
#include "platform/own_environment.hpp"

#include <cstdlib>
#include <mutex>

namespace velmora::platform {

namespace {

std::mutex g_lock;
std::vector<std::string> g_names;

} // namespace

void set_own_environment(char const* name, char const* value)
{
    if (std::getenv(name))
        return;
#if defined(_WIN32)
    if (_putenv_s(name, value) != 0)
        return;
#else
    if (setenv(name, value, 0) != 0)
        return;
#endif
    std::lock_guard guard(g_lock);
    g_names.emplace_back(name);
}

std::vector<std::string> own_environment_names()
{
    std::lock_guard guard(g_lock);
    return g_names;
}

} // namespace velmora::platform
