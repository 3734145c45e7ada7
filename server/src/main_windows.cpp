#include "server_main.hpp"

#include "velmora/common/wide_text_windows.hpp"

#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <string>
#include <vector>

namespace {

// The arguments as UTF-8: main's own are in the ANSI code page, which turns
// a data folder such as "Données" into question marks or mojibake.
std::vector<std::string> utf8_arguments()
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int index = 0; wide && index < count; ++index)
        arguments.push_back(velmora::utf8_from_wide(wide[index]));
    ::LocalFree(wide);
    return arguments;
}

} // namespace

int main()
{
    // The log and the banner are UTF-8 bytes: no "\n" to "\r\n" translation
    // by the C runtime, and a console shows them as UTF-8.
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    auto arguments = utf8_arguments();
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return velmora::server_main(static_cast<int>(arguments.size()), argv.data());
}
