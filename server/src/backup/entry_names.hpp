#pragma once
// Which archive entry names may be unpacked. Tested as text, the same on
// every system, so a backup made or edited elsewhere cannot reach outside
// the staging folder here or on Windows.

#include <string_view>

namespace velmora {

// Directory entries end with '/' or '\' and are skipped, not unpacked.
bool is_directory_entry_name(std::string_view name);

// Unsafe: empty; contains ".." anywhere or a NUL;
// begins with '/' or '\'; has a drive letter and a colon; has an empty or
// "." component; has a component that is a Windows device name (CON, NUL,
// COM1, …, with or without an extension); longer than the name limit; has
// a component longer than a file system's file name (255 bytes).
bool is_unsafe_entry_name(std::string_view name);

} // namespace velmora
