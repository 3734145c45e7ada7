/*
 * Compares URLs with scope globs, without regard to ASCII case.
 */
#include "shell/url_scope.hpp"

namespace velmora::shell {

namespace {

// Depends on no locale and leaves bytes outside A-Z alone, so multi-byte UTF-8 characters pass
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

bool url_in_scope(std::string_view url, std::vector<std::string_view> const& globs)
{
    for (auto glob : globs) {
        if (glob.ends_with('*')) {
            auto const prefix = glob.substr(0, glob.size() - 1);
            if (url.size() >= prefix.size() && equal_ignoring_ascii_case(url.substr(0, prefix.size()), prefix))
                return true;
        } else if (equal_ignoring_ascii_case(url, glob)) {
            return true;
        }
    }
    return false;
}

} // namespace velmora::shell
