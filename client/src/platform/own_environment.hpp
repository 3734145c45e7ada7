#pragma once
// Variables the client sets in its own environment for the libraries it
// starts (GTK, WebKitGTK). The programs it starts for the user (the
// desktop's browser, mail program or file manager) get the user's
// environment without them.

#include <string>
#include <vector>

namespace velmora::platform {

// Sets `name` to `value` unless the user set it already (then the user's
// value stays, and stays the children's too). Only on the main thread before
// any other thread exists: setenv is not safe beside getenv elsewhere.
void set_own_environment(char const* name, char const* value);

// The names set_own_environment set, in the order set.
std::vector<std::string> own_environment_names();

} // namespace velmora::platform
