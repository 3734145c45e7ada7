#include "core/environment.hpp"

#include "velmora/common/wide_text_windows.hpp"

#include <vector>

namespace velmora {

// Through the UTF-16 environment: getenv would give the ANSI code page's
// reading of a value such as a data folder with non-ASCII letters.
std::optional<std::string> process_environment(std::string const& name)
{
    auto const wide_name = wide_from_utf8(name);
    std::vector<wchar_t> value(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (length < value.size())
            return utf8_from_wide(std::wstring_view(value.data(), length));
        value.resize(length);
    }
}

} // namespace velmora
