#include "backup/entry_names.hpp"

#include "velmora/common/unicode.hpp"

#include <array>

namespace velmora {

namespace {

// Our own archives hold names of a few dozen bytes at most two levels deep.
constexpr std::size_t max_entry_name_bytes = 1024;
// The longest file name (one component) that the usual file systems take:
// a longer one could not be unpacked here, which is the archive's fault.
constexpr std::size_t max_component_bytes = 255;

constexpr std::array<std::string_view, 22> device_names { "con", "prn", "aux", "nul", "com1", "com2", "com3", "com4", "com5", "com6",
    "com7", "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9" };

bool is_device_name(std::string_view component)
{
    auto stem = component.substr(0, component.find('.'));
    auto lowered = ascii_lower(stem);
    for (auto name : device_names) {
        if (lowered == name)
            return true;
    }
    return false;
}

} // namespace

bool is_directory_entry_name(std::string_view name)
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool is_unsafe_entry_name(std::string_view name)
{
    if (name.empty() || name.size() > max_entry_name_bytes)
        return true;
    if (name.find("..") != std::string_view::npos)
        return true;
    if (name.front() == '/' || name.front() == '\\')
        return true;
    if (name.size() >= 2 && is_ascii_alpha(name[0]) && name[1] == ':')
        return true;
    if (name.find('\0') != std::string_view::npos)
        return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        auto component = name.substr(start, end - start);
        if (component.empty() || component == "." || component.size() > max_component_bytes || is_device_name(component))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace velmora
