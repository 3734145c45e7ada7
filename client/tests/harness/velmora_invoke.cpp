// velmora-invoke: calls one command of the client's real dispatcher from the
// command line, the way the main window's page would, and prints what the
// page would receive: the result JSON, or the failure as a JSON string.
// Exit status 0 on success, 1 on a failure, 2 for a usage error.
//
//   velmora-invoke [--launcher-record FILE] [--launcher-fail TEXT]
//                  [--browser PATH]... [--no-browser] [--pdf-timeouts RENDER_MS,BROWSER_MS]
//                  [--args-file FILE|-] [--bridge] <command> [<json arguments>]
//
// --browser replaces the PDF fallback's candidate list (repeatable),
// --no-browser empties it, --pdf-timeouts shortens both bounds, and
// --args-file reads the JSON arguments from a file ("-": standard input; a
// printable docket is larger than one command-line argument may be). --bridge
// sends the call the whole way the window's page does: as one message
// {cmd, args} through the bridge's router, the shell's services answering
// with no dialog or notice shown. The PDF print view is the headless one
// here, so every pdf_from_html call takes the browser road.
//
// Like the client it resolves the data folder and installs the file log (no
// banner), so tests can read the log lines a command writes.

#include "dispatch/client_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/shell_texts.hpp"
#include "logging/panic.hpp"
#include "platform/launcher.hpp"
#include "platform/main_thread.hpp"
#include "platform/write_all.hpp"
#include "logging/file_logger.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge_router.hpp"
#include "shell/capability.hpp"
#include "shell/shell_services.hpp"
#include "support/recorders.hpp"
#include "upload/upload_enex.hpp"

#include "velmora/common/strict_json.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace velmora;

struct Invocation {
    std::optional<std::filesystem::path> launcher_record;
    std::optional<std::string> launcher_failure;
    std::optional<std::vector<std::string>> browsers;
    std::optional<std::pair<long, long>> pdf_timeouts;
    std::optional<std::string> arguments_file;
    bool through_bridge = false;
    std::string command;
    std::string arguments = "{}";
};

std::optional<std::pair<long, long>> parse_timeouts(std::string_view text)
{
    auto const comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    try {
        std::size_t used = 0;
        auto const render = std::stol(std::string(text.substr(0, comma)), &used);
        if (used != comma)
            return std::nullopt;
        auto const browser = std::stol(std::string(text.substr(comma + 1)), &used);
        if (used != text.size() - comma - 1 || render <= 0 || browser <= 0)
            return std::nullopt;
        return std::pair { render, browser };
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

// Asks for the text's memory in large pages: a first touch of a small page
// costs a fault each, and 150 MB of them weighed more in the export's figures
// than the export itself. Only the harness reads a file; the window's text
// comes from its web view.
void prefer_large_pages(std::string& text)
{
    auto const page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto const begin = (reinterpret_cast<std::uintptr_t>(text.data()) + page - 1) / page * page;
    auto const end = (reinterpret_cast<std::uintptr_t>(text.data()) + text.capacity()) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // advice only: a refusal changes nothing
}

// The page's message around a call's arguments: head + arguments + "}".
std::string message_head(std::string const& command) { return R"({"cmd":)" + to_compact(nlohmann::json(command)) + R"(,"args":)"; }

// Read straight into one text after `text`, with no buffer between: a
// docket's payload can be hundreds of megabytes.
std::optional<std::string> read_arguments_file(std::string const& name, std::string text)
{
    int const fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    constexpr std::size_t read_size = 1 << 20;
    struct stat status {};
    // Two more than the size: the end shows as a read of nothing, and a
    // message's closing brace needs no new room.
    std::size_t room = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) + 2 : read_size;
    std::size_t used = text.size();
    bool failed = false;
    for (;;) {
        if (used == text.size()) {
            text.reserve(used + room);
            prefer_large_pages(text);
            text.resize(used + room);
        }
        auto const got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        used += static_cast<std::size_t>(got);
        room = read_size;
    }
    text.resize(used);
    if (fd != STDIN_FILENO)
        ::close(fd);
    if (failed)
        return std::nullopt;
    return text;
}

std::optional<Invocation> parse_arguments(int argc, char** argv)
{
    Invocation invocation;
    int index = 1;
    for (; index < argc; ++index) {
        std::string_view const option = argv[index];
        if (option == "--no-browser") {
            invocation.browsers.emplace();
            continue;
        }
        if (option == "--bridge") {
            invocation.through_bridge = true;
            continue;
        }
        if (!option.starts_with("--") || index + 1 >= argc)
            break;
        char const* value = argv[++index];
        if (option == "--launcher-record")
            invocation.launcher_record = value;
        else if (option == "--launcher-fail")
            invocation.launcher_failure = value;
        else if (option == "--browser") {
            if (!invocation.browsers)
                invocation.browsers.emplace();
            invocation.browsers->emplace_back(value);
        } else if (option == "--pdf-timeouts") {
            invocation.pdf_timeouts = parse_timeouts(value);
            if (!invocation.pdf_timeouts)
                return std::nullopt;
        } else if (option == "--args-file")
            invocation.arguments_file = value;
        else
            return std::nullopt;
    }
    if (index >= argc || argc - index > (invocation.arguments_file ? 1 : 2) || std::string_view(argv[index]).starts_with("--"))
        return std::nullopt;
    if (invocation.arguments_file && argc - index > 1)
        return std::nullopt;
    invocation.command = argv[index];
    if (index + 1 < argc)
        invocation.arguments = argv[index + 1];
    return invocation;
}

} // namespace

int main(int argc, char** argv)
{
    upload::init_http_once();
    logging::install_terminate_handler();
    auto invocation = parse_arguments(argc, argv);
    if (!invocation) {
        platform::write_all(STDERR_FILENO,
            "usage: velmora-invoke [--launcher-record FILE] [--launcher-fail TEXT] [--browser PATH]... [--no-browser]\n"
            "                      [--pdf-timeouts RENDER_MS,BROWSER_MS] [--args-file FILE|-] [--bridge] <command> [<json arguments>]\n");
        return 2;
    }
    // What is handed over: the arguments, or with --bridge the page's whole message.
    auto const head = invocation->through_bridge ? message_head(invocation->command) : std::string();
    if (invocation->arguments_file) {
        auto text = read_arguments_file(*invocation->arguments_file, head);
        if (!text) {
            platform::write_all(STDERR_FILENO, fmt::format("velmora-invoke: cannot read {}\n", *invocation->arguments_file));
            return 2;
        }
        invocation->arguments = std::move(*text);
    } else {
        invocation->arguments.insert(0, head);
    }
    if (invocation->through_bridge)
        invocation->arguments += '}';

    storage::SystemAppDirs app_dirs;
    if (auto folder = app_dirs.data_dir())
        system_log::install(logging::Facade::global(), *folder);
    else
        platform::write_all(STDERR_FILENO, fmt::format("velmora-invoke: no data folder: {}\n", folder.error().display()));

    std::unique_ptr<platform::Launcher> launcher;
    if (invocation->launcher_record || invocation->launcher_failure)
        launcher = std::make_unique<platform::RecordingLauncher>(invocation->launcher_failure, invocation->launcher_record);
    else
        launcher = std::make_unique<platform::DesktopLauncher>();

    platform::MainThread main_thread;
    dispatch::Services services { app_dirs, *launcher, std::chrono::system_clock::now };
    if (invocation->browsers)
        services.pdf_options.browsers = *invocation->browsers;
    if (invocation->pdf_timeouts) {
        services.pdf_options.render_limit = std::chrono::milliseconds(invocation->pdf_timeouts->first);
        services.pdf_options.browser_limit = std::chrono::milliseconds(invocation->pdf_timeouts->second);
    }
    dispatch::Answer answer = dispatch::Answer::failed("no answer");
    {
        dispatch::Dispatcher dispatcher(dispatch::client_commands(), services, main_thread);
        auto const take_answer = [&](dispatch::Answer reply) {
            answer = std::move(reply);
            main_thread.quit();
        };
        test::RecordingDialogs dialogs({});
        test::RecordingNotifier notifier;
        shell::ShellServices shell_services(*launcher, dialogs, notifier);
        std::optional<shell::Capability> capability;
        std::optional<shell::BridgeRouter> router;
        if (invocation->through_bridge) {
            auto config = shell::build_app_config();
            if (!config) {
                platform::write_all(STDERR_FILENO, fmt::format("velmora-invoke: no window configuration: {}\n", config.error()));
                return 2;
            }
            std::vector<std::string_view> own_commands;
            for (auto const& command : dispatch::client_commands())
                own_commands.push_back(command.name);
            capability.emplace(config->capability, std::move(own_commands));
            router.emplace(*capability, dispatcher, shell_services);
        }
        main_thread.post([&] {
            if (router) {
                auto const origin = dispatch::main_page_origin();
                router->route(origin.window_label, origin.page_url, invocation->arguments, take_answer);
                return;
            }
            if (!dispatcher.dispatch(dispatch::main_page_origin(), invocation->command, invocation->arguments, take_answer))
                take_answer(dispatch::Answer::failed(dispatch::texts::unknown_command(invocation->command)));
        });
        main_thread.run();
    }
    platform::write_all(STDOUT_FILENO, answer.page_json() + "\n");
    return answer.kind == dispatch::Answer::Kind::Ok ? 0 : 1;
}
