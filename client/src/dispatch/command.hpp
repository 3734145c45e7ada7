#pragma once
// What a command is: a name, where its body runs, and the body, which gets
// the client's services and its call's arguments and answers a JSON result
// or a failure text.

#include "error/app_error.hpp"
#include "pdf/html_to_pdf.hpp"
#include "pdf/pdf_shell.hpp"
#include "platform/launcher.hpp"
#include "storage/app_dirs.hpp"
#include "logging/file_logger.hpp"

#include "velmora/common/decode_error.hpp"
#include "velmora/common/result.hpp"
#include "velmora/common/strict_json.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora::dispatch {

// AtOnce: on the main thread, which it holds until the body returns.
// Task: on a thread of its own, so any number run at a time.
enum class Runs { AtOnce, Task };

// The text the page receives as the call's rejection.
struct CommandFailure {
    std::string text;
    CommandFailure() = default;
    CommandFailure(std::string failure_text)
        : text(std::move(failure_text))
    {
    }
    CommandFailure(error::AppError const& error)
        : text(error.display())
    {
    }
};

// Results keep their members in the order written.
using Outcome = Result<nlohmann::ordered_json, CommandFailure>;

// A step that fails with an AppError, failing with its display text instead:
// TRY(displayed(stat_file_size(path))).
template<class T>
Result<T, CommandFailure> displayed(Result<T, error::AppError> result)
{
    if (!result)
        return CommandFailure(result.error());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

// What bodies reach of the client; tests hand in fakes.
struct Services {
    storage::AppDirs const& app_dirs;
    platform::Launcher& launcher;
    system_log::Clock clock;
    // The PDF print view: headless until the window loop exists.
    pdf::PdfShell* pdf_shell = &pdf::headless_pdf_shell();
    pdf::PdfOptions pdf_options {};
    // Where opened attachments are written below; empty: the system's
    // temporary folder. Tests give their own.
    std::filesystem::path temp_root {};
};

// A call's arguments: a JSON object whose keys name them. The text is parsed
// once, by the strict reader, when the first key is read, so a task command
// decodes on its own thread, and a command without arguments ignores what it
// was given. The text is not copied: it must outlive the arguments.
class Arguments {
public:
    Arguments(std::string_view command, std::string_view text, std::optional<std::string_view> attached = std::nullopt)
        : m_command(command)
        , m_text(text)
        , m_attached(attached)
    {
    }

    // The key's value through `read(json const&) -> Result<T, DecodeError>`;
    // a missing key or a complaint becomes the shell's argument failure.
    template<class Read>
    auto get(std::string_view key, Read&& read)
        -> Result<typename std::invoke_result_t<Read, nlohmann::json const&>::value_type, CommandFailure>
    {
        auto const* value = TRY(member(key));
        auto decoded = read(*value);
        if (!decoded)
            return argument_failure(key, decoded.error().detail);
        return std::move(*decoded);
    }
    Result<std::string, CommandFailure> string(std::string_view key) { return get(key, read_string); }
    // The call's text as received, for a body that reads a very large
    // argument on its own before falling back to get().
    std::string_view text() const { return m_text; }
    // Raw content that came beside the arguments rather than inside them
    // (an attachment's bytes through the app's scheme); nullopt when none did.
    std::optional<std::string_view> attached() const { return m_attached; }

private:
    Result<nlohmann::json const*, CommandFailure> member(std::string_view key);
    CommandFailure argument_failure(std::string_view key, std::string_view complaint) const;

    std::string_view m_command;
    std::string_view m_text;
    std::optional<std::string_view> m_attached;
    std::optional<Result<nlohmann::json, JsonReadError>> m_parsed;
};

using Body = std::function<Outcome(Services&, Arguments&)>;

struct Command {
    std::string_view name;
    Runs runs;
    Body body;
};

} // namespace velmora::dispatch
